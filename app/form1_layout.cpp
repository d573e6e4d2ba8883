// The window's controls: positions and sizes in the client area, captions, initial texts, fonts
// and tab order.
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

#include "app/form1.h"

namespace quarrymint::app {
namespace {

QFont WindowFont(int pixel_height) {
  // Calibri; fontconfig substitutes the metric-compatible Carlito where Calibri is missing.
  QFont font(QStringLiteral("Calibri"));
  font.setPixelSize(pixel_height);
  font.setStyleHint(QFont::SansSerif);
  font.setFixedPitch(false);
  return font;
}

template <typename W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

void TForm1::BuildControls() {
  setWindowTitle(QStringLiteral("Quarrymint v.1.00"));
  setFixedSize(639, 646);
  setFont(WindowFont(15));
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);

  Memo1 = Place(new QPlainTextEdit(this), "Memo1", 8, 8, 488, 448);
  Memo1->setFont(WindowFont(16));
  Memo1->setTabChangesFocus(true);
  Memo1->viewport()->installEventFilter(this);

  auto edit = [this](const char* name, int left, int top, int width, const char* text) {
    auto* e = Place(new QLineEdit(this), name, left, top, width, 26);
    e->setText(QString::fromLatin1(text));
    return e;
  };
  auto label = [this](const char* name, const char* caption, int left, int top) {
    auto* l = new QLabel(QString::fromLatin1(caption), this);
    l->setObjectName(QString::fromLatin1(name));
    l->move(left, top);
    l->adjustSize();
    return l;
  };
  auto button = [this](const char* name, const char* caption, int left, int top, int width) {
    auto* b =
        Place(new QPushButton(QString::fromLatin1(caption), this), name, left, top, width, 25);
    b->setAutoDefault(false);
    return b;
  };

  Label6 = label("Label6", "DB User:", 512, 8);
  Edit6 = edit("Edit6", 504, 32, 125, "");
  Label7 = label("Label7", "DB Password:", 512, 72);
  Edit7 = edit("Edit7", 504, 96, 125, "");
  Edit7->setEchoMode(QLineEdit::Password);
  Label8 = label("Label8", "TNS Entry:", 512, 136);
  Edit8 = edit("Edit8", 504, 160, 125, "");

  DeleteAllBtn = button("DeleteAllBtn", "DeleteAll", 533, 256, 96);
  Button6 = button("Button6", "Next SQL", 533, 296, 96);
  Button7 = button("Button7", "Show Runs", 533, 336, 96);
  Button3 = button("Button3", "<", 533, 376, 40);
  Button4 = button("Button4", ">", 592, 376, 37);
  Button8 = button("Button8", "Reload SQL", 533, 439, 99);
  Button2 = button("Button2", "&Load SQL", 533, 473, 99);
  Button1 = button("Button1", "Run &SQL", 533, 507, 99);
  Button5 = button("Button5", "Batch &Run", 533, 539, 99);
  CheckBox1 =
      Place(new QCheckBox(QStringLiteral("Unattended"), this), "CheckBox1", 535, 575, 100, 23);

  Label4 = label("Label4", "Task ID:", 8, 476);
  Edit4 = edit("Edit4", 152, 472, 64, "");
  Label10 = label("Label10", "Enabled:", 8, 510);
  Label10->setAlignment(Qt::AlignCenter);
  Edit10 = edit("Edit10", 152, 506, 64, "");
  Label5 = label("Label5", "From Hour [HH24]:", 8, 542);
  Edit5 = edit("Edit5", 152, 538, 64, "");
  Label13 = label("Label13", "ReRun Interval [min]:", 8, 577);
  Edit12 = edit("Edit12", 152, 573, 64, "1");
  Label11 = label("Label11", "Avoid ReRun [h]:", 272, 476);
  ReRunEdt = edit("ReRunEdt", 424, 472, 64, "12");
  Label2 = label("Label2", "ETA to Run [h]:", 272, 510);
  Edit2 = edit("Edit2", 424, 506, 64, "");
  Label3 = label("Label3", "To Hour [HH24]:", 272, 542);
  Edit3 = edit("Edit3", 424, 538, 64, "");
  Label12 = label("Label12", "Suggested Int [min]:", 272, 577);
  Edit11 = edit("Edit11", 424, 573, 64, "5");
  Label1 = label("Label1", "SQL Name:", 8, 614);
  Edit1 = edit("Edit1", 113, 610, 519, "");

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));

  // Tab order 0, 1, 2, ... of the design.
  QWidget* const tab_order[] = {Button1, Memo1,     Edit6,  Edit7,    Edit8,        Edit2,
                                Edit5,   Edit3,     Edit1,  Button2,  Button3,      Button4,
                                Edit4,   Button5,   Edit10, ReRunEdt, DeleteAllBtn, Button6,
                                Button7, CheckBox1, Edit11, Edit12,   Button8};
  for (size_t i = 0; i + 1 < std::size(tab_order); ++i) {
    QWidget::setTabOrder(tab_order[i], tab_order[i + 1]);
  }
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!centred_) {
    centred_ = true;
    if (QScreen* screen = this->screen()) {
      const QRect area = screen->availableGeometry();
      QRect frame = frameGeometry();
      frame.moveCenter(area.center());
      move(frame.topLeft());
    }
    Memo1->setFocus();
  }
}

}  // namespace quarrymint::app
