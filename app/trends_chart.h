#ifndef QUARRYMINT_APP_TRENDS_CHART_H_
#define QUARRYMINT_APP_TRENDS_CHART_H_

#include <QChartView>
#include <QString>

#include "app/overview_models.h"

class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace quarrymint::app {

// Draws a task's latest runs as TrendsModel holds them: rows found (left axis) and run time in
// seconds (right axis) against the start of each run, with each failed run marked by a red square
// on the rows line (at 0 when it found no rows to count). It reads nothing itself.
class TrendsChart : public QChartView {
 public:
  explicit TrendsChart(QWidget* parent = nullptr);

  // Draws `model`'s points under `title`, in place of what was drawn before.
  void Draw(const TrendsModel& model, const QString& title);

  QLineSeries* rows_series() const { return rows_; }
  QLineSeries* seconds_series() const { return seconds_; }
  QScatterSeries* failed_series() const { return failed_; }

 private:
  QLineSeries* rows_;
  QLineSeries* seconds_;
  QScatterSeries* failed_;
  QDateTimeAxis* time_axis_;
  QValueAxis *rows_axis_, *seconds_axis_;
};

}  // namespace quarrymint::app

#endif  // QUARRYMINT_APP_TRENDS_CHART_H_
