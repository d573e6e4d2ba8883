// The window's controls: positions and sizes in the client area, captions, initial texts, fonts
// and tab order.
#include "app/form1_layout.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

#include "app/form1.h"

namespace quarrymint::app {
namespace {

// Sizes the font in pixels, not points, because the controls have fixed pixel rectangles: with a
// point size the text would grow with the display's DPI and no longer fit them.
QFont WindowFont(int pixel_height) {
  // Calibri; fontconfig substitutes the metric-compatible Carlito where Calibri is missing.
  QFont font(QStringLiteral("Calibri"));
  font.setPixelSize(pixel_height);
  font.setStyleHint(QFont::SansSerif);
  font.setFixedPitch(false);
  return font;
}

// Names `widget` and puts it where kControlPlaces says.
template <typename W>
W* Place(W* widget, const char* name) {
  // A name without a row in kControlPlaces raises no error: PlaceOf falls back to the first row,
  // Memo1's, so a new control needs its row there first.
  const ControlPlace& place = PlaceOf(name);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(place.left, place.top, place.width, place.height);
  return widget;
}

}  // namespace

// The raw pointers set here are not deleted by hand: each control gets the window as its Qt parent
// and dies with it.
void TForm1::BuildControls() {
  setWindowTitle(QStringLiteral("Quarrymint v.1.00"));
  setFixedSize(kFormWidth, kFormHeight);
  // Set before any child exists, since the children inherit this font and each label measures its
  // caption with it in adjustSize().
  setFont(WindowFont(15));
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);

  Memo1 = Place(new QPlainTextEdit(this), "Memo1");
  Memo1->setFont(WindowFont(16));
  // Without this, Tab would type a tab character into the memo and keyboard focus could not move
  // on from it.
  Memo1->setTabChangesFocus(true);
  // The filter goes on the viewport because a scrolling text widget receives its mouse events
  // there, double-clicks included.
  Memo1->viewport()->installEventFilter(this);

  auto edit = [this](const char* name, const char* text) {
    auto* e = Place(new QLineEdit(this), name);
    e->setText(QString::fromLatin1(text));
    return e;
  };
  // Labels bypass Place(): their rows hold width and height 0, which setGeometry would apply
  // literally and leave the caption invisible.
  auto label = [this](const char* name, const char* caption) {
    auto* l = new QLabel(QString::fromLatin1(caption), this);
    l->setObjectName(QString::fromLatin1(name));
    l->move(PlaceOf(name).left, PlaceOf(name).top);
    l->adjustSize();
    return l;
  };
  auto button = [this](const char* name, const char* caption) {
    auto* b = Place(new QPushButton(QString::fromLatin1(caption), this), name);
    b->setAutoDefault(false);
    return b;
  };

  Label6 = label("Label6", "DB User:");
  Edit6 = edit("Edit6", "");
  Label7 = label("Label7", "DB Password:");
  Edit7 = edit("Edit7", "");
  Edit7->setEchoMode(QLineEdit::Password);
  Label8 = label("Label8", "TNS Entry:");
  Edit8 = edit("Edit8", "");

  DeleteAllBtn = button("DeleteAllBtn", "DeleteAll");
  Button6 = button("Button6", "Next SQL");
  Button7 = button("Button7", "Show Runs");
  Button3 = button("Button3", "<");
  Button4 = button("Button4", ">");
  Button8 = button("Button8", "Reload SQL");
  // The ampersand makes the next letter the Alt shortcut: Alt+L here, Alt+S and Alt+R on the two
  // buttons that follow.
  Button2 = button("Button2", "&Load SQL");
  Button1 = button("Button1", "Run &SQL");
  Button5 = button("Button5", "Batch &Run");
  CheckBox1 = Place(new QCheckBox(QStringLiteral("Unattended"), this), "CheckBox1");

  Label4 = label("Label4", "Task ID:");
  Edit4 = edit("Edit4", "");
  Label10 = label("Label10", "Enabled:");
  Label10->setAlignment(Qt::AlignCenter);
  Edit10 = edit("Edit10", "");
  Label5 = label("Label5", "From Hour [HH24]:");
  Edit5 = edit("Edit5", "");
  Label13 = label("Label13", "ReRun Interval [min]:");
  Edit12 = edit("Edit12", "1");
  Label11 = label("Label11", "Avoid ReRun [h]:");
  ReRunEdt = edit("ReRunEdt", "12");
  Label2 = label("Label2", "ETA to Run [h]:");
  Edit2 = edit("Edit2", "");
  Label3 = label("Label3", "To Hour [HH24]:");
  Edit3 = edit("Edit3", "");
  Label12 = label("Label12", "Suggested Int [min]:");
  Edit11 = edit("Edit11", "5");
  Label1 = label("Label1", "SQL Name:");
  Edit1 = edit("Edit1", "");

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));

  // Tab order 0, 1, 2, ... of the design.
  QWidget* const tab_order[] = {Button1, Memo1,     Edit6,  Edit7,    Edit8,        Edit2,
                                Edit5,   Edit3,     Edit1,  Button2,  Button3,      Button4,
                                Edit4,   Button5,   Edit10, ReRunEdt, DeleteAllBtn, Button6,
                                Button7, CheckBox1, Edit11, Edit12,   Button8};
  // Each call links one neighbouring pair, so the 23 entries need 22 calls; stopping at i + 1
  // keeps the last pair inside the array.
  for (size_t i = 0; i + 1 < std::size(tab_order); ++i) {
    QWidget::setTabOrder(tab_order[i], tab_order[i + 1]);
  }
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show centres the window, so hiding and showing it again keeps the place the
  // user gave it.
  if (!centred_) {
    centred_ = true;
    if (QScreen* screen = this->screen()) {
      const QRect area = screen->availableGeometry();
      // frameGeometry() includes the title bar and borders, and move() also places the frame's
      // corner. On a free area of 1920 by 1040 at the origin, a frame of 639 by 676 goes to (640,
      // 182).
      QRect frame = frameGeometry();
      frame.moveCenter(area.center());
      move(frame.topLeft());
    }
    Memo1->setFocus();
  }
}

}  // namespace quarrymint::app
