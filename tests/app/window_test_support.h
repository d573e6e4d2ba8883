#ifndef QUARRYMINT_TESTS_APP_WINDOW_TEST_SUPPORT_H_
#define QUARRYMINT_TESTS_APP_WINDOW_TEST_SUPPORT_H_

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "runner/check_run.h"

namespace quarrymint::app::testing {

// Records the text of every modal message box while it lives, and dismisses it.
class BoxWatcher {
 public:
  BoxWatcher() : state_(std::make_shared<State>()) { Arm(state_); }
  BoxWatcher(const BoxWatcher&) = delete;
  BoxWatcher& operator=(const BoxWatcher&) = delete;
  ~BoxWatcher() { state_->armed = false; }
  const std::vector<std::string>& messages() const { return state_->messages; }

 private:
  struct State {
    bool armed = true;
    std::vector<std::string> messages;
  };
  static void Arm(const std::shared_ptr<State>& state) {
    QTimer::singleShot(2, [state] {
      if (!state->armed) return;
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        state->messages.push_back(box->text().toStdString());
        box->accept();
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
