#ifndef QUARRYMINT_APP_FORM1_LAYOUT_H_
#define QUARRYMINT_APP_FORM1_LAYOUT_H_

#include <string_view>

namespace quarrymint::app {

// Where one control of the main window stands in its client area. A label has no size of its own
// (width and height 0): it is as large as its caption needs.
struct ControlPlace {
  const char* name;
  int left;
  int top;
  int width;
  int height;
};

// The client area's size.
inline constexpr int kFormWidth = 639;
inline constexpr int kFormHeight = 646;

// Every placed control of the window, once: the window builds from this table and its tests
// check the built window against it.
inline constexpr ControlPlace kControlPlaces[] = {
    {"Memo1", 8, 8, 488, 448},        {"Label6", 512, 8, 0, 0},
    {"Edit6", 504, 32, 125, 26},      {"Label7", 512, 72, 0, 0},
    {"Edit7", 504, 96, 125, 26},      {"Label8", 512, 136, 0, 0},
    {"Edit8", 504, 160, 125, 26},     {"DeleteAllBtn", 533, 256, 96, 25},
    {"Button6", 533, 296, 96, 25},    {"Button7", 533, 336, 96, 25},
    {"Button3", 533, 376, 40, 25},    {"Button4", 592, 376, 37, 25},
    {"Button8", 533, 439, 99, 25},    {"Button2", 533, 473, 99, 25},
    {"Button1", 533, 507, 99, 25},    {"Button5", 533, 539, 99, 25},
    {"CheckBox1", 535, 575, 100, 23}, {"Label4", 8, 476, 0, 0},
    {"Edit4", 152, 472, 64, 26},      {"Label10", 8, 510, 0, 0},
    {"Edit10", 152, 506, 64, 26},     {"Label5", 8, 542, 0, 0},
    {"Edit5", 152, 538, 64, 26},      {"Label13", 8, 577, 0, 0},
    {"Edit12", 152, 573, 64, 26},     {"Label11", 272, 476, 0, 0},
    {"ReRunEdt", 424, 472, 64, 26},   {"Label2", 272, 510, 0, 0},
    {"Edit2", 424, 506, 64, 26},      {"Label3", 272, 542, 0, 0},
    {"Edit3", 424, 538, 64, 26},      {"Label12", 272, 577, 0, 0},
    {"Edit11", 424, 573, 64, 26},     {"Label1", 8, 614, 0, 0},
    {"Edit1", 113, 610, 519, 26},
};

// The row of kControlPlaces named `name`. REQUIRES: there is one.
constexpr const ControlPlace& PlaceOf(std::string_view name) {
  for (const ControlPlace& place : kControlPlaces) {
    if (name == place.name) return place;
  }
  return kControlPlaces[0];
}

}  // namespace quarrymint::app

#endif  // QUARRYMINT_APP_FORM1_LAYOUT_H_
