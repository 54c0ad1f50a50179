#include "SyncPlan.h"

#include <QHash>
#include <QSet>

#include <algorithm>

QList<SyncPlan::Pass> SyncPlan::passes(const Input& input, const SyncRoots& roots)
{
    const Receiver remoteReceiver = input.remoteWithoutTimes ? Receiver::noTimes : Receiver::networkMount;
    QList<Pass> planned;
    const auto pass = [&](const QString& from, const QString& to, Receiver receiver, double base,
                          double span) {
        RsyncPass p;
        p.source = from;
        p.destination = to;
        p.mirrorDeletes = !input.direction.isTwoWay() && input.mirrorDeletes;
        p.updateOnly = input.direction.isTwoWay();
        p.dryRun = input.dryRun;
        p.receiver = receiver;
        p.excludedPaths = input.excludedPaths;
        if (!input.dryRun && !input.tag.isEmpty()) {
            p.backupTag = input.tag;
        }
        planned.append({p, base, span});
    };
    switch (input.direction) {
    case SyncDirection::download:
        pass(roots.remote, roots.local, Receiver::local, 0, 1);
        break;
    case SyncDirection::upload:
        pass(roots.local, roots.remote, remoteReceiver, 0, 1);
        break;
    case SyncDirection::twoWay:
        pass(roots.local, roots.remote, remoteReceiver, 0, 0.5);
        pass(roots.remote, roots.local, Receiver::local, 0.5, 0.5);
        break;
    }
    return planned;
}

SyncPlan::NameClashes SyncPlan::nameClashes(const Snapshot& local, const Snapshot& remote)
{
    NameClashes twins;
    // Folded path → its spellings on each side; folders count too (a file "Notes" and a folder
    // "notes" are one name to the share).
    QHash<QString, QSet<QString>> onComputer;
    QHash<QString, QSet<QString>> onServer;
    QSet<QString> folded;
    // Dovrel's own names, which a name of the user's may differ from only in case.
    static const QSet<QString> ours{SyncState::conflictsFolder.toCaseFolded(),
                                    SyncState::partialFolder.toCaseFolded(),
                                    SyncState::keptMark.toCaseFolded()};
    QString lookalike;
    for (const auto& [files, side] : {std::pair{&local, &onComputer}, std::pair{&remote, &onServer}}) {
        for (auto it = files->cbegin(); it != files->cend(); ++it) {
            const QString& path = it.key();
            for (qsizetype end = path.indexOf(QLatin1Char('/'));;
                 end = path.indexOf(QLatin1Char('/'), end + 1)) {
                const QString prefix = end < 0 ? path : path.left(end);
                const QString key = prefix.toCaseFolded();
                if (end < 0 || !(*side)[key].contains(prefix)) {
                    (*side)[key].insert(prefix);
                    folded.insert(key);
                    const QString last = prefix.section(QLatin1Char('/'), -1);
                    if (ours.contains(last.toCaseFolded()) && lookalike.isEmpty()) {
                        lookalike = prefix;
                    }
                }
                if (end < 0) {
                    break;
                }
            }
        }
    }
    if (!lookalike.isEmpty()) {
        twins.names << lookalike;
        twins.message =
            QStringLiteral("%1 differs only in case from a name of Dovrel's own, which the share cannot tell "
                           "apart; rename it")
                .arg(lookalike);
    }
    QList<QString> keys(folded.cbegin(), folded.cend());
    std::sort(keys.begin(), keys.end());
    for (const QString& key : std::as_const(keys)) {
        QStringList here(onComputer.value(key).cbegin(), onComputer.value(key).cend());
        QStringList there(onServer.value(key).cbegin(), onServer.value(key).cend());
        here.sort();
        there.sort();
        QStringList spellings = here + there;
        spellings.removeDuplicates();
        if (spellings.size() < 2) {
            continue;
        }
        spellings.sort();
        twins.names += spellings;
        if (!twins.message.isEmpty()) {
            continue;
        }
        if (there.size() > 1) {
            twins.message =
                QStringLiteral("the server holds %1 and %2, which this share cannot tell apart; rename one")
                    .arg(there.at(0), there.at(1));
        } else if (here.size() > 1) {
            twins.message =
                QStringLiteral("this computer holds %1 and %2, which the share cannot tell apart; rename one")
                    .arg(here.at(0), here.at(1));
        } else {
            twins.message =
                QStringLiteral(
                    "%1 on this computer and %2 on the server differ only in case, which the share "
                    "cannot tell apart; rename one")
                    .arg(here.value(0), there.value(0));
        }
    }
    twins.names.removeDuplicates();
    twins.names.sort();
    return twins;
}
