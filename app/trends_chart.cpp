/*
 * Draws a task's latest runs over time: rows found on the left axis, run time in seconds on the
 * right, and red squares for the failed runs. The constructor builds the chart, series and axes
 * once; each Draw() then replaces the points and fits the axis ranges to them.
 */
#include "app/trends_chart.h"

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QPen>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>

namespace quarrymint::app {
namespace {

// QDateTimeAxis places points by milliseconds since the epoch, held as doubles.
double Milliseconds(int64_t unix_seconds) { return static_cast<double>(unix_seconds) * 1000.0; }

}  // namespace

TrendsChart::TrendsChart(QWidget* parent) : QChartView(parent) {
  setRenderHint(QPainter::Antialiasing);
  auto* chart = new QChart;
  chart->legend()->setAlignment(Qt::AlignBottom);
  rows_ = new QLineSeries(chart);
  rows_->setName(QStringLiteral("Rows found"));
  // Makes a single run visible, since a line of one point draws nothing.
  rows_->setPointsVisible(true);
  seconds_ = new QLineSeries(chart);
  seconds_->setName(QStringLiteral("Run time [s]"));
  seconds_->setPointsVisible(true);
  failed_ = new QScatterSeries(chart);
  failed_->setName(QStringLiteral("Failed"));
  failed_->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
  failed_->setMarkerSize(11);
  failed_->setColor(QColor(0xc6, 0x28, 0x28));
  failed_->setBorderColor(QColor(0xc6, 0x28, 0x28));
  // Series and axes have to be in the chart before attachAxis() can join them.
  chart->addSeries(rows_);
  chart->addSeries(seconds_);
  chart->addSeries(failed_);

  auto* time_axis = time_axis_ = new QDateTimeAxis(chart);
  time_axis->setFormat(QStringLiteral("ddd d MMM HH:mm"));
  time_axis->setTickCount(6);
  auto* rows_axis = rows_axis_ = new QValueAxis(chart);
  rows_axis->setTitleText(QStringLiteral("Rows"));
  rows_axis->setLabelFormat(QStringLiteral("%d"));
  auto* seconds_axis = seconds_axis_ = new QValueAxis(chart);
  seconds_axis->setTitleText(QStringLiteral("Seconds"));
  seconds_axis->setLabelFormat(QStringLiteral("%d"));
  chart->addAxis(time_axis, Qt::AlignBottom);
  chart->addAxis(rows_axis, Qt::AlignLeft);
  chart->addAxis(seconds_axis, Qt::AlignRight);
  // The failed markers share the rows axis because Draw() places them at a row count.
  for (QAbstractSeries* series :
       {static_cast<QAbstractSeries*>(rows_), static_cast<QAbstractSeries*>(failed_)}) {
    series->attachAxis(time_axis);
    series->attachAxis(rows_axis);
  }
  seconds_->attachAxis(time_axis);
  seconds_->attachAxis(seconds_axis);
  setChart(chart);
}

void TrendsChart::Draw(const TrendsModel& model, const QString& title) {
  QList<QPointF> rows, seconds, failed;
  int64_t most_rows = 0, most_seconds = 0;
  for (const TrendPoint& point : model.points()) {
    const double x = Milliseconds(point.started_unix);
    // A run without a count adds no point here, and the line joins its neighbours.
    if (point.rows) {
      rows.append({x, static_cast<double>(*point.rows)});
      most_rows = std::max(most_rows, *point.rows);
    }
    if (point.seconds) {
      seconds.append({x, static_cast<double>(*point.seconds)});
      most_seconds = std::max(most_seconds, *point.seconds);
    }
    // A failed run with 120 rows is marked at 120, one without a count at 0.
    if (point.failed) failed.append({x, static_cast<double>(point.rows.value_or(0))});
  }
  rows_->replace(rows);
  seconds_->replace(seconds);
  failed_->replace(failed);
  chart()->setTitle(title);

  // The axes span what is drawn, with room above the highest point; a single run gets an hour
  // either side.
  rows_axis_->setRange(0, static_cast<double>(std::max<int64_t>(1, most_rows)) * 1.1);
  // The floor of 1 keeps the range from collapsing when every value is 0; a longest run of 40 s
  // gives 0 to 44.
  seconds_axis_->setRange(0, static_cast<double>(std::max<int64_t>(1, most_seconds)) * 1.1);
  if (!model.points().empty()) {
    // Relies on the points being oldest first.
    const int64_t first = model.points().front().started_unix;
    const int64_t last = model.points().back().started_unix;
    // Runs spread over 4000 s get 4000 / 40 + 1 = 101 s on each side; the 1 keeps a margin for
    // spans under 40 s.
    const int64_t margin = last == first ? 3600 : (last - first) / 40 + 1;
    time_axis_->setRange(QDateTime::fromSecsSinceEpoch(first - margin),
                         QDateTime::fromSecsSinceEpoch(last + margin));
  }
}

}  // namespace quarrymint::app
