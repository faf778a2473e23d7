/*
 * Answers GET and HEAD requests for the localhost host from a shared asset source, whose release()
 * runs once served requests have paused.
 */
#pragma once
// Serves the application's own origin (app://localhost/) from the embedded assets.

#include <QTimer>
#include <QWebEngineUrlSchemeHandler>
#include <memory>

#include "kavro/framework/context.hpp"

namespace kavro::qt {

inline constexpr const char* kAppScheme = "app";

class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  explicit AppSchemeHandler(std::shared_ptr<const framework::AssetSource> assets,
                            QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::shared_ptr<const framework::AssetSource> assets_;
  // Each served asset restarts it; a failed request leaves it alone.
  QTimer settled_;
};

}  // namespace kavro::qt
