#include "scheme_handler.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <string>
#include <utility>

#include "heap_trim.hpp"

namespace kavro::qt {
namespace {

// The reply reads the decompressed bytes where they are: no second copy of a large asset.
class AssetBuffer final : public QBuffer {
 public:
  AssetBuffer(std::string body, QObject* parent) : QBuffer(parent), body_(std::move(body)) {
    setData(QByteArray::fromRawData(body_.data(), static_cast<qsizetype>(body_.size())));
  }

 private:
  std::string body_;
};

}  // namespace

AppSchemeHandler::AppSchemeHandler(std::shared_ptr<const framework::AssetSource> assets,
                                   QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(std::move(assets)) {
  // The compressed bytes go once a page's requests have settled, not after each one: a page's
  // start asks for dozens of files in a row, and each release would fault them in again.
  settled_.setSingleShot(true);
  settled_.setInterval(2000);
  connect(&settled_, &QTimer::timeout, this, [this] {
    if (assets_) assets_->release();
  });
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String("localhost")) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const QByteArray method = job->requestMethod();
  if (method != "GET" && method != "HEAD") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // The encoded path, so that the asset table decides how to decode it.
  QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
  if (path.isEmpty()) path = "/";
  if (url.hasQuery()) path += "?" + url.query(QUrl::FullyEncoded).toUtf8();

  auto asset =
      assets_ ? assets_->load(std::string_view(path.constData(), static_cast<size_t>(path.size())))
              : std::nullopt;
  if (!asset) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new AssetBuffer(std::move(asset->body), job);
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(asset->mime_type), buffer);
  settled_.start();
  // A route's scripts come after the page's load (signing in opens the main layout's), and their
  // decompression buffers stay in the heap once freed: trim when the requests have settled.
  trim_heap_soon();
}

}  // namespace kavro::qt
