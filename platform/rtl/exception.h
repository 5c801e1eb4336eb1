#pragma once
// The runtime's exception family. Every failure the library raises derives from Exception, which
// carries a Spanish (or platform) message that an outer layer may prefix and raise again.

#include <QString>
#include <exception>
#include <string>

namespace rtl {

class Exception : public std::exception {
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}

    const QString &message() const noexcept { return m_message; }
    void setMessage(const QString &message)
    {
        m_message = message;
        m_utf8 = message.toStdString();
    }
    // Puts a layer's context in front of the message ("Error GrabarLog: " + message).
    void prefix(const QString &context) { setMessage(context + m_message); }

    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// Text that does not read as a number or date, an impossible date or time.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};
// A variant that cannot take the type asked of it.
class EVariantError : public Exception {
public:
    using Exception::Exception;
};
class EVariantTypeCastError : public EVariantError {
public:
    using EVariantError::EVariantError;
};
// File input and output.
class EInOutError : public Exception {
public:
    using Exception::Exception;
};
// Dataset and database access.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};
// Index outside a list.
class EListError : public Exception {
public:
    using Exception::Exception;
};
// Integer or floating division by zero.
class EZeroDivide : public Exception {
public:
    using Exception::Exception;
};

} // namespace rtl
