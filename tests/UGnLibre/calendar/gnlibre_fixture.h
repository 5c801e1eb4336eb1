#pragma once
// Shared helpers of the calendar tests: a headless library data module and readable dates.

#include "UGnLibre/dtmgnlibre.h"

#include "platform/rtl/datetime.h"
#include "platform/rtl/exception.h"

#include <QString>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// A date at midnight, through the runtime's encoder.
inline rtl::TDateTime fecha(int ano, int mes, int dia)
{
    return rtl::EncodeDate(ano, mes, dia);
}

// A clock reading as the platform composes one: the day serial plus the time of day's milliseconds
// divided by the milliseconds of a day, each step rounded to double.
inline rtl::TDateTime momento(rtl::TDateTime dia, int h, int m, int s = 0, int ms = 0)
{
    const double milis = double(h) * 3'600'000 + double(m) * 60'000 + double(s) * 1'000 + ms;
    return dia + milis / 86'400'000.0;
}

// "2017-02-28 15:30:00.000", to show which date a failing check produced.
inline std::string texto(rtl::TDateTime valor)
{
    uint16_t y, mo, d, h, mi, s, ms;
    rtl::DecodeDate(valor, y, mo, d);
    rtl::DecodeTime(valor, h, mi, s, ms);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u.%03u", y, mo, d, h, mi, s, ms);
    return buffer;
}

// The message of the rtl::Exception (or subclass E) that call raises, or a failure when it raises
// nothing or something else.
template <typename E = rtl::Exception, typename F>
::testing::AssertionResult raisesWith(F &&call, const QString &message)
{
    try {
        call();
    } catch (const E &e) {
        if (e.message() == message)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "message \"" << e.message().toStdString() << "\", expected \"" << message.toStdString() << "\"";
    } catch (const std::exception &e) {
        return ::testing::AssertionFailure() << "another exception: " << e.what();
    }
    return ::testing::AssertionFailure() << "nothing raised";
}

class GnLibreTest : public ::testing::Test {
protected:
    // Built as the server or a test builds it: no owner, window, database or server.
    TDtmGnLibre lib;
};
