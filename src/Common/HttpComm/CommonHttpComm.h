#pragma once

// Unit Common.HttpComm: what the service's HTTP server and the console's HTTP client share.

#include "Common/Exceptions.h"

#include <string>
#include <utility>

namespace Common {

// The common base of THttpServer (service) and TGUIHttpClient (console). It holds nothing:
// it marks the two ends of one protocol.
class TCommonHttpComm {
public:
  TCommonHttpComm() = default;
  virtual ~TCommonHttpComm() = default;
  TCommonHttpComm(const TCommonHttpComm&) = delete;
  TCommonHttpComm& operator=(const TCommonHttpComm&) = delete;
};

// A command-level failure: the service answered with a failed reply (its message is the
// text), a handler could not run the command ("Unimplemented command"), or the service
// refused the password ("Incorrect password").
class EHttpException : public Exception {
public:
  using Exception::Exception;
};

// The service refused the password without giving a reason of its own: the client's
// "Incorrect password".
class EHttpIncorrectPassword : public EHttpException {
public:
  EHttpIncorrectPassword() : EHttpException("Incorrect password") {}
};

// The service answered with an HTTP status other than success (and other than 403, which
// the client turns into EHttpException "Incorrect password"). The message is the status
// line, e.g. "HTTP/1.1 500 Internal Server Error"; ErrorMessage is the reply body, which
// for a 500 holds the service's reason ("XML stream is empty").
class EHttpProtocolException : public Exception {
public:
  EHttpProtocolException(int code, const std::string& statusLine, std::string errorMessage)
      : Exception(statusLine), FCode(code), FErrorMessage(std::move(errorMessage)) {}
  int Code() const { return FCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }

private:
  int FCode;
  std::string FErrorMessage;
};

// The connection could not be made or broke down: refused, unreachable, timed out, reset,
// or a reply larger than the client accepts. The message is English (the terminal
// client prints it as it is); Kind, Url and Detail let the console say the same in the
// user's language.
class EHttpSocketException : public Exception {
public:
  enum class TKind {
    Other,          // Detail: the HTTP library's name of the failure, or a whole reason
    Connect,        // could not connect
    ConnectTimeout, // connecting timed out
    Read,           // closed or timed out while waiting for the reply
    Write,          // closed or timed out while sending the request
    TooLarge,       // Detail: the reply size limit in MiB
  };
  using Exception::Exception;
  EHttpSocketException(TKind kind, std::string url, std::string detail, const std::string& message)
      : Exception(message), FKind(kind), FUrl(std::move(url)), FDetail(std::move(detail)) {}
  TKind Kind() const { return FKind; }
  const std::string& Url() const { return FUrl; }
  const std::string& Detail() const { return FDetail; }

private:
  TKind FKind = TKind::Other;
  std::string FUrl;
  std::string FDetail;
};

} // namespace Common
