#pragma once
// Failures of the report engine and its exports: a design that cannot be printed, a data set or field
// that is not there, a file that cannot be written or read.

#include "platform/rtl/exception.h"

namespace report {

class EReportError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

} // namespace report
