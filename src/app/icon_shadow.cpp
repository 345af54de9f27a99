#include "app/icon_shadow.h"

#include <QPainter>
#include <cmath>
#include <cstdint>

#include "app/installer_palette.h"

namespace varnello::app {
namespace {

constexpr qreal kBlurRadius = 14;
constexpr qreal kShadowDrop = 8;
// A blur of this radius or more is done at half the resolution, where it costs a quarter.
constexpr qreal kHalvingRadius = 4;
// What is left, at the blur's radius, of a fully covered pixel (2 of 255).
constexpr double kCutOff = 2.0 / 255.0;

// One pass of a two-sided exponential blur over `count` values `stride` apart: forwards, then
// backwards from where the forward pass ended.
void blurLine(std::uint8_t* first, int count, qsizetype stride, double weight) {
  double level = 0;
  std::uint8_t* value = first;
  for (int i = 0; i < count; ++i, value += stride) {
    level += weight * (*value - level);
    *value = static_cast<std::uint8_t>(level);
  }
  value -= stride;
  for (int i = count - 2; i >= 0; --i) {
    value -= stride;
    level += weight * (*value - level);
    *value = static_cast<std::uint8_t>(level);
  }
}

// Blurs a coverage image in place, rows and then columns, so that a fully covered pixel leaves at
// most the cut-off `radius` pixels away.
void blurCoverage(QImage& coverage, qreal radius) {
  const double weight = radius <= 1e-5 ? 1.0 : 1.0 - std::pow(kCutOff, 1.0 / radius);
  const qsizetype line = coverage.bytesPerLine();
  std::uint8_t* bits = coverage.bits();
  for (int y = 0; y < coverage.height(); ++y) {
    blurLine(bits + y * line, coverage.width(), 1, weight);
  }
  for (int x = 0; x < coverage.width(); ++x) {
    blurLine(bits + x, coverage.height(), line, weight);
  }
}

// The icon's coverage, moved by the drop and blurred: the shadow's strength at every pixel.
QImage shadowCoverage(const QImage& icon, QSize pixels, QPoint at, qreal radius) {
  QImage coverage(pixels, QImage::Format_Alpha8);
  coverage.fill(0);
  {
    QPainter painter(&coverage);
    painter.drawImage(at, icon);
  }
  if (radius < kHalvingRadius || pixels.width() < 2 || pixels.height() < 2) {
    blurCoverage(coverage, radius);
    return coverage;
  }
  QImage half = coverage.scaled(pixels / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  blurCoverage(half, radius / 2);
  return half.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

QImage iconWithShadow(const QImage& icon,
                      int size,
                      qreal devicePixelRatio,
                      qreal applicationRatio) {
  const int side = size + 2 * kIconShadowMargin;
  QImage result(QSize(side, side) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
  if (icon.isNull()) {
    result.fill(Qt::transparent);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
  }
  // An icon of another size is stretched to the size, not shown smaller.
  const QSize pixels = QSize(size, size) * devicePixelRatio;
  QImage scaled = icon.size() == pixels
                      ? icon
                      : icon.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(1);

  const int margin = qRound(kIconShadowMargin * devicePixelRatio);
  const QPoint drop(0, qRound(kShadowDrop * devicePixelRatio));
  const QImage coverage = shadowCoverage(scaled, result.size(), QPoint(margin, margin) + drop,
                                         kBlurRadius * applicationRatio);
  // The shadow's colour everywhere, kept where the coverage is, then the icon over it.
  result.fill(palette::withOpacity(palette::kShadow, palette::kShadowOpacity));
  {
    // In the image's own pixels: the ratio is set once the drawing is done.
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, coverage);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(margin, margin, scaled);
  }
  result.setDevicePixelRatio(devicePixelRatio);
  return result;
}

}  // namespace varnello::app
