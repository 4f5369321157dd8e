#pragma once
// The two failure kinds of the program. Both carry the operator's (Persian) message.
#include <QString>
#include <stdexcept>
#include <string>

namespace movra {

class Failure : public std::runtime_error {
public:
    explicit Failure(const QString &message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString &message() const noexcept { return message_; }

private:
    QString message_;
};

// Refusal of bad input or of stale or conflicting state, and the few named conversion failures.
class ValidationError : public Failure {
public:
    using Failure::Failure;
};

// Every other failure: terminal, network, protocol, storage or server.
class OperationalError : public Failure {
public:
    using Failure::Failure;
};

// The operator's text of any failure: the message of ours, what() of anything else.
QString failure_text(const std::exception &e);

} // namespace movra
