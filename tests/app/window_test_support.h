#ifndef QUARRYMINT_TESTS_APP_WINDOW_TEST_SUPPORT_H_
#define QUARRYMINT_TESTS_APP_WINDOW_TEST_SUPPORT_H_

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "runner/check_run.h"

namespace quarrymint::app::testing {

// Records the text of every modal message box while it lives, and dismisses it: with the button
// `answer` where the box has one (a question), otherwise by accepting it.
class BoxWatcher {
 public:
  explicit BoxWatcher(QMessageBox::StandardButton answer = QMessageBox::NoButton)
      : state_(std::make_shared<State>()) {
    state_->answer = answer;
    Arm(state_);
  }
  BoxWatcher(const BoxWatcher&) = delete;
  BoxWatcher& operator=(const BoxWatcher&) = delete;
  ~BoxWatcher() { state_->armed = false; }
  const std::vector<std::string>& messages() const { return state_->messages; }
  // The default button of each box, in the order of messages().
  const std::vector<QMessageBox::StandardButton>& defaults() const { return state_->defaults; }

 private:
  struct State {
    bool armed = true;
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    std::vector<std::string> messages;
    std::vector<QMessageBox::StandardButton> defaults;
  };
  static void Arm(const std::shared_ptr<State>& state) {
    QTimer::singleShot(2, [state] {
      if (!state->armed) return;
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        state->messages.push_back(box->text().toStdString());
        state->defaults.push_back(box->defaultButton() != nullptr
                                      ? box->standardButton(box->defaultButton())
                                      : QMessageBox::NoButton);
        QAbstractButton* button =
            state->answer != QMessageBox::NoButton ? box->button(state->answer) : nullptr;
        if (button != nullptr) {
          button->click();
        } else {
          box->accept();
        }
      }
      Arm(state);
    });
  }
  std::shared_ptr<State> state_;
};

// Result files go to a folder the test chooses.
using Folder = runner::ResultFolder;

}  // namespace quarrymint::app::testing

#endif  // QUARRYMINT_TESTS_APP_WINDOW_TEST_SUPPORT_H_
