#ifndef QUARRYMINT_BIFF8_XLS_RESULT_WRITER_H_
#define QUARRYMINT_BIFF8_XLS_RESULT_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "biff8/streaming_writer.h"
#include "sheet/result_writer.h"

namespace quarrymint::biff8 {

// The records one Excel 97 worksheet of a result holds below its header row.
inline constexpr int64_t kXlsRecordsPerSheet = 65535;

// A result as an Excel 97 file, every value a text cell in the regional forms: a header row with
// the column names, then one row per record; past kXlsRecordsPerSheet records the result goes on
// in a further worksheet that starts with the header row again (sheet::kResultSheetName). The
// bytes are those StreamingWorkbookWriter gives for those cells. The column kinds are not used.
class XlsResultWriter : public sheet::ResultWriter {
 public:
  // Spools come from `spools` (see StreamingWorkbookWriter).
  explicit XlsResultWriter(SpoolFactory spools) : workbook_(std::move(spools)) {}

  bool WantsPlainForms() const override { return false; }
  void Begin(const sheet::ResultColumns& columns) override;
  void AddRecord(const std::vector<std::string>& fields) override;
  void SaveToStream(base::Stream& target) override;

 private:
  void PutHeader();

  StreamingWorkbookWriter workbook_;
  std::vector<std::string> names_;
  int64_t records_ = 0;
};

}  // namespace quarrymint::biff8

#endif  // QUARRYMINT_BIFF8_XLS_RESULT_WRITER_H_
