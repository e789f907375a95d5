#include "Record.h"

namespace kr572::sim {

namespace {
std::string twoDigits(int value)
{
    return {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}
} // namespace

std::string formatRecord(const std::tm& local, bool withDate)
{
    const std::string monthAndDay =
        withDate ? twoDigits(local.tm_mon + 1) + "/" + twoDigits(local.tm_mday) + "/" : std::string(6, ' ');
    return monthAndDay + twoDigits(local.tm_year % 100) + "  " + std::string(Filler) + twoDigits(local.tm_hour) + ":" +
           twoDigits(local.tm_min) + ":" + twoDigits(local.tm_sec) + "\r";
}

} // namespace kr572::sim
