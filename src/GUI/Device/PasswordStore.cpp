/*
 * Keeps device passwords in the desktop secret store through QtKeychain, with one job per call on
 * the stack for one key under a fixed service name. RunJob drives every job: it spins a local
 * event loop until the job signals finished or the TimeoutMs timer fires, so callers get a plain
 * result.
 */
#include "GUI/Device/PasswordStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

namespace GUI {

namespace {

const QString SERVICE_NAME = QStringLiteral("Quillon");

// Runs the job to its end; false when it failed or did not finish in time.
bool RunJob(QKeychain::Job& job) {
  // The job lives on the caller's stack, so it must not delete itself once it finishes.
  job.setAutoDelete(false);
  QEventLoop loop;
  bool finished = false;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  // A timeout quits the loop with finished still false, so a store that stays silent counts as a
  // failure.
  QTimer::singleShot(TKeychainPasswordStore::TimeoutMs, &loop, &QEventLoop::quit);
  job.start();
  // A job that finishes inside start() has already quit a loop that was not running, and exec
  // would then wait for the timer, so the loop runs only while the job is still open.
  if (!finished) loop.exec();
  return finished && job.error() == QKeychain::NoError;
}

} // namespace

bool TKeychainPasswordStore::Write(const QString& key, const QString& password) {
  QKeychain::WritePasswordJob job(SERVICE_NAME);
  job.setKey(key);
  job.setTextData(password);
  return RunJob(job);
}

std::optional<QString> TKeychainPasswordStore::Read(const QString& key) {
  QKeychain::ReadPasswordJob job(SERVICE_NAME);
  job.setKey(key);
  // A missing key and a failed or timed-out job both give nothing.
  if (!RunJob(job)) return std::nullopt;
  return job.textData();
}

void TKeychainPasswordStore::Remove(const QString& key) {
  QKeychain::DeletePasswordJob job(SERVICE_NAME);
  job.setKey(key);
  RunJob(job);
}

} // namespace GUI
