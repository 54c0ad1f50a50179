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
    // Visits every path and every folder above it (a file "Notes" and a folder "notes" are one
    // name to the share), with its case-folded form.
    const auto forEachPrefix = [](const QString& path, const auto& visit) {
        const QString folded = path.toCaseFolded();
        // Folding that changes a name's length (a letter folded into or out of a surrogate pair)
        // moves where its folders end: each prefix is folded on its own then.
        const bool aligned = folded.size() == path.size();
        for (qsizetype end = path.indexOf(QLatin1Char('/'));; end = path.indexOf(QLatin1Char('/'), end + 1)) {
            const QStringView prefix = end < 0 ? QStringView(path) : QStringView(path).left(end);
            if (aligned) {
                visit(prefix, end < 0 ? QStringView(folded) : QStringView(folded).left(end));
            } else {
                const QString foldedPrefix = prefix.toString().toCaseFolded();
                visit(prefix, QStringView(foldedPrefix));
            }
            if (end < 0) {
                break;
            }
        }
    };
    // First by hashes, which keeps this small for a tree of a million files: each folded form,
    // the hash of the first spelling seen, and whether another spelling came up. The few folded
    // forms with two spellings are then looked at again by their text, which also rules out two
    // forms that merely hash alike.
    struct Seen
    {
        size_t spelling = 0;
        bool set = false;
        bool twins = false;
    };
    QHash<size_t, Seen> seen;
    bool anyTwins = false;
    // Dovrel's own names, which a name of the user's may differ from only in case.
    static const QSet<QString> ours{SyncState::conflictsFolder.toCaseFolded(),
                                    SyncState::partialFolder.toCaseFolded(),
                                    SyncState::keptMark.toCaseFolded()};
    QStringList lookalikes;
    for (const Snapshot* files : {&local, &remote}) {
        for (qsizetype i = 0; i < files->size(); ++i) {
            forEachPrefix(files->textAt(i), [&](QStringView prefix, QStringView folded) {
                const size_t spelling = qHash(prefix);
                Seen& entry = seen[qHash(folded)];
                if (!entry.set) {
                    entry.spelling = spelling;
                    entry.set = true;
                    const qsizetype slash = folded.lastIndexOf(QLatin1Char('/'));
                    if (ours.contains(folded.mid(slash + 1).toString())) {
                        lookalikes << prefix.toString();
                    }
                } else if (entry.spelling != spelling) {
                    entry.twins = true;
                    anyTwins = true;
                }
            });
        }
    }
    lookalikes.removeDuplicates();
    lookalikes.sort();
    if (!lookalikes.isEmpty()) {
        twins.names << lookalikes;
        twins.message =
            QStringLiteral("%1 differs only in case from a name of Dovrel's own, which the share cannot tell "
                           "apart; rename it")
                .arg(lookalikes.first());
    }
    int groups = lookalikes.size();
    QSet<QString> pairs; ///< the folded names of the pairs so far
    // Folded path → its spellings on each side, for those forms only.
    QHash<QString, QSet<QString>> onComputer;
    QHash<QString, QSet<QString>> onServer;
    QSet<QString> folded;
    for (const auto& [files, side] : {std::pair{&local, &onComputer}, std::pair{&remote, &onServer}}) {
        if (!anyTwins) {
            break;
        }
        for (qsizetype i = 0; i < files->size(); ++i) {
            forEachPrefix(files->textAt(i), [&](QStringView prefix, QStringView foldedPrefix) {
                const auto entry = seen.constFind(qHash(foldedPrefix));
                if (entry != seen.cend() && entry->twins) {
                    const QString key = foldedPrefix.toString();
                    (*side)[key].insert(prefix.toString());
                    folded.insert(key);
                }
            });
        }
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
        // A pair inside a folder that is a pair already is part of that one (keys are sorted, so
        // the folder came first).
        bool inside = false;
        for (qsizetype slash = key.indexOf(QLatin1Char('/')); slash > 0 && !inside;
             slash = key.indexOf(QLatin1Char('/'), slash + 1)) {
            inside = pairs.contains(key.left(slash));
        }
        pairs.insert(key);
        if (inside || groups++ > 0) {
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
    if (groups > 1) {
        twins.message += QStringLiteral(" (and %1 more such names, left out as well)").arg(groups - 1);
    }
    twins.names.removeDuplicates();
    // What lies below a name left out goes with it: a folder of twins is one name, not one
    // for each of its files (forty thousand of them would not fit on rsync's command line).
    const QSet<QString> leftOut(twins.names.cbegin(), twins.names.cend());
    twins.names.removeIf([&leftOut](const QString& name) {
        for (qsizetype slash = name.indexOf(QLatin1Char('/')); slash > 0; slash = name.indexOf(QLatin1Char('/'), slash + 1)) {
            if (leftOut.contains(name.left(slash))) {
                return true;
            }
        }
        return false;
    });
    twins.names.sort();
    return twins;
}
