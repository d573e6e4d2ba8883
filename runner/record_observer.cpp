/*
 * Puts a forwarding layer around a connection so that an observer sees each record the caller
 * fetches. ObserveRecords wraps the connection, its OpenQuery announces the columns and wraps the
 * query, and that query's NextRow reports the records and their end. The observer is driven by the
 * caller's own fetches, so a caller that stops early also ends the reporting, without an End.
 */
#include "runner/record_observer.h"

#include <utility>

namespace quarrymint::runner {
namespace {

class ObservedQuery : public engines::Query {
 public:
  ObservedQuery(std::unique_ptr<engines::Query> inner, RecordObserver& observer)
      : inner_(std::move(inner)), observer_(observer) {}

  int FieldCount() const override { return inner_->FieldCount(); }
  const std::string& FieldName(int index) const override { return inner_->FieldName(index); }
  bool NextRow(std::vector<std::string>& fields) override {
    const bool more = inner_->NextRow(fields);
    if (more) {
      // Reached only when the inner query delivered a row; an exception from it passes straight
      // through, with neither Record nor End.
      ++records_;
      observer_.Record(fields);
    } else if (!ended_) {
      // Asking again after the last row must not report a second End. An empty result still gets
      // one, with a count of 0.
      ended_ = true;
      observer_.End(records_);
    }
    return more;
  }
  int64_t FetchCalls() const override { return inner_->FetchCalls(); }
  base::ValueKind FieldKind(int index) const override { return inner_->FieldKind(index); }
  // The records are observed in the forms the writer asks for.
  void UsePlainForms() override { inner_->UsePlainForms(); }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<engines::Query> inner_;
  RecordObserver& observer_;
  int64_t records_ = 0;
  bool ended_ = false;
};

class ObservedConnection : public engines::Connection {
 public:
  ObservedConnection(engines::Connection& inner, RecordObserver& observer, ObservedRun run)
      : inner_(inner), observer_(observer), run_(std::move(run)) {}

  void LogOn(const engines::Login& login, const std::string& database) override {
    inner_.LogOn(login, database);
  }
  bool Connected() const override { return inner_.Connected(); }
  void Disconnect() override { inner_.Disconnect(); }
  std::unique_ptr<engines::Query> OpenQuery(const std::string& sql) override {
    // Opened first, so a statement that fails to open never reaches Begin.
    std::unique_ptr<engines::Query> query = inner_.OpenQuery(sql);
    std::vector<std::string> columns;
    for (int c = 0; c < query->FieldCount(); ++c) columns.push_back(query->FieldName(c));
    // The run is passed on, not moved, because the same connection may open further queries, each
    // with its own Begin.
    observer_.Begin(run_, columns);
    return std::make_unique<ObservedQuery>(std::move(query), observer_);
  }
  std::string EngineName() const override { return inner_.EngineName(); }
  std::string ShownDatabase() const override { return inner_.ShownDatabase(); }
  std::unique_ptr<engines::StatementCanceller> Canceller() override { return inner_.Canceller(); }

 private:
  engines::Connection& inner_;
  RecordObserver& observer_;
  ObservedRun run_;
};

}  // namespace

std::unique_ptr<engines::Connection> ObserveRecords(engines::Connection& inner,
                                                    RecordObserver& observer, ObservedRun run) {
  return std::make_unique<ObservedConnection>(inner, observer, std::move(run));
}

}  // namespace quarrymint::runner
