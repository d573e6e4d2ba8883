// The window's runs in the journal: the table made with the catalogue, and Run SQL and Batch Run
// each journalled as started from the window, offscreen.
#include <QTest>
#include <clocale>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/form1_testing.h"
#include "base/clock.h"
#include "catalogue/engine_clock.h"
#include "gtest/gtest.h"
#include "tests/app/app_test_fixture.h"
#include "tests/app/window_test_support.h"
#include "tests/runner/test_support.h"
#include "tests/support/raw_db.h"

namespace quarrymint::app {
namespace {

using testing::BoxWatcher;
using testing::Folder;

class JournalWindowTest : public AppTest {
 protected:
  JournalWindowTest() {
    stock_ =
        "create table stock(id integer, label varchar(30)); insert into stock values (1, 'Bolt');";
    engine_clock_ = &clock_;
  }

  TForm1& Open() { return OpenForm(); }

  std::vector<std::string> Rows(const std::string& columns) {
    return RawDb("sqlchecks.dbf").Rows("select " + columns + " from RUNLOG order by ID");
  }
};

TEST_F(JournalWindowTest, TheWindowMakesTheJournalWithTheCatalogueButOpensNoOtherFile) {
  Open();
  EXPECT_EQ(RawDb("sqlchecks.dbf")
                .Rows("select name from sqlite_master where type = 'table' and name not like "
                      "'sqlite%' order by name"),
            (std::vector<std::string>{"RUNLOG", "SQLTASKS"}));
  form_.reset();
  // An existing empty file is not opened at start-up: it gets SQLTASKS at the first command.
  fs::remove("sqlchecks.dbf");
  { RawDb empty("sqlchecks.dbf"); }
  Open();
  EXPECT_EQ(fs::file_size("sqlchecks.dbf"), 0u);
}

TEST_F(JournalWindowTest, RunSqlAndBatchRunAreJournalledFromTheWindow) {
  Open();
  form_->catalogue().loadSQL(
      {"select id, label from stock", "Stock", "1", "0", "23", "scott", "tiger", "ORCL"});
  form_->catalogue().loadSQL(
      {"select id from stock", "Locked", "1", "0", "23", "scott", "wrong", "ORCL"});
  form_->Edit6->setText(QStringLiteral("scott"));
  std::vector<std::string> boxes;
  for (const char* id : {"1", "2"}) {
    form_->Edit4->setText(QString::fromLatin1(id));
    BoxWatcher watcher;
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    boxes.insert(boxes.end(), watcher.messages().begin(), watcher.messages().end());
  }
  EXPECT_EQ(boxes, std::vector<std::string>{"ORA-01017: invalid username/password; logon denied"});
  ASSERT_EQ(results_.Entries().size(), 1u);
  const std::string file = results_.File(results_.Entries()[0]);
  EXPECT_EQ(
      Rows("TASKID, SQLNAME, ORIGIN, OUTCOME, ROWS, COLUMNS, FILE, MESSAGE"),
      (std::vector<std::string>{"1|Stock|window|ok|1|2|" + file + "|<null>",
                                "2|Locked|window|failed|<null>|<null>|<null>|ORA-01017: invalid "
                                "username/password; logon denied"}));

  // Batch Run: task 1 ran just now; task 2's log-on fails and ends the batch.
  BoxWatcher watcher;
  QTest::mouseClick(form_->Button5, Qt::LeftButton);
  EXPECT_EQ(watcher.messages(),
            std::vector<std::string>{"ORA-01017: invalid username/password; logon denied"});
  EXPECT_EQ(Rows("TASKID, ORIGIN, OUTCOME"),
            (std::vector<std::string>{"1|window|ok", "2|window|failed", "2|window|failed"}));
}

}  // namespace
}  // namespace quarrymint::app
