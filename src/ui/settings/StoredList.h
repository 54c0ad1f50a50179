#pragma once

#include "config/Config.h"
#include "ui/settings/Widgets.h"

#include <QList>
#include <QStringList>

#include <functional>

/// A pane's change of a stored list (servers, sync jobs): made on the list as stored now (read
/// afresh under the settings lock), so what another window or dovrelctl saved meanwhile is kept.
/// `shown` then holds what is stored; the returned flag says whether records came or went
/// other than by this change, so the pane must be redrawn. A change that was not saved is said
/// in `parent`.
template <typename T>
bool saveStoredList(QWidget* parent, QList<T>& shown, const std::function<void(QList<T>&)>& change,
                    const std::function<Config::ChangeError(const std::function<void(QList<T>&)>&)>& store,
                    const std::function<QList<T>()>& read, Config::ChangeError* failure = nullptr)
{
    const auto ids = [](const QList<T>& list) {
        QStringList out;
        for (const T& record : list) {
            out.append(record.id);
        }
        return out;
    };
    QList<T> expected = shown;
    change(expected);
    const Config::ChangeError error = store(change);
    shown = read();
    if (error) {
        Style::showNotSaved(parent, QStringLiteral("The change was not saved"), *error);
    }
    if (failure) {
        *failure = error;
    }
    return ids(shown) != ids(expected) || error.has_value();
}
