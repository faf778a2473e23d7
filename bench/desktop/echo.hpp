#pragma once
// The bare web view's stand-in for the program's bridge (bare_webview --echo).

#include <QObject>
#include <QString>

// The bridge's shape without the program: invoke(id, command, args) answered by the signal
// answer(id, ok, json) on the same thread, at once.
class Echo final : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE void invoke(int call_id, const QString&, const QString&) {
    Q_EMIT answer(call_id, true, QStringLiteral("\"0.10.0\""));
  }
 Q_SIGNALS:
  void answer(int call_id, bool ok, const QString& json);
};
