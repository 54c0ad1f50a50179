#pragma once

#include <QObject>
#include <QVariant>

/// In-process notifications between parts that do not know each other (the tray, the windows,
/// start-up). Lives on the main thread.
class AppSignals : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* selectCategoryName = "com.vemsta.dovrel.selectCategory";
    static constexpr const char* openTransferName = "com.vemsta.dovrel.openTransfer";

    static AppSignals& instance();

Q_SIGNALS:
    /// The settings window is to show the category whose title the object is.
    void selectCategory(const QVariant& object);
    /// The file-transfer window is to be shown.
    void openTransfer();
};
