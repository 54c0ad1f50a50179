#include "AppSignals.h"

AppSignals& AppSignals::instance()
{
    static AppSignals* const signals_ = new AppSignals; // lives as long as the process
    return *signals_;
}
