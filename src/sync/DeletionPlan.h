#pragma once

#include "sync/SyncState.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

/// What a run may take away, decided from scans alone: which deletions a two-way job carries
/// across since its last snapshot, and when a run must stop for the user's word because it
/// would take away most of a side's files. Nothing here reads or changes a folder.
namespace DeletionPlan {

/// Most files a run may remove from a side without being asked: more than this many and
/// more than half of the side's files stops the run.
constexpr int massRemovalFloor = 20;
/// Seconds a file's time may move without counting as a change (rsync's modify window).
constexpr double changedSlack = 2.0;

/// Whether removing `removed` of a side's `total` files needs the user's word first. Removals
/// that follow from the other side being completely empty always do, however few: that is far
/// likelier an unplugged disk or a folder that is not mounted than a side whose files were all
/// deleted.
bool isMassRemoval(qsizetype removed, qsizetype total, bool otherSideEmpty);

/// The deletions a two-way run carries across.
struct TwoWay
{
    QStringList fromRemote;   ///< deleted on this computer: moved aside on the server
    QStringList fromLocal;    ///< deleted on the server: moved aside here
    QStringList keptOnServer; ///< deleted here, but changed on the server since: kept
    QStringList keptHere;     ///< deleted on the server, but changed here since: kept
    /// Why nothing may be carried without the user's word (a mass removal); none when it may.
    std::optional<QString> held;
};

/// Compares both sides with the snapshot of the last run: a file the snapshot lists that one
/// side no longer holds was deleted there, unless the other side changed it since. Names in
/// `untouchable` are never carried (a pair of names the share cannot tell apart).
TwoWay twoWay(const Snapshot& snapshot, const Snapshot& local, const Snapshot& remote,
              const QSet<QString>& untouchable, bool allowMassRemoval);

/// Why a one-way mirror must stop for the user's word: it would remove from `destination` most
/// of what `source` lacks (a source emptied by mistake must not empty the destination too).
/// `destinationWords` names that side in the message ("on the server").
std::optional<QString> mirrorHeld(const Snapshot& source, const Snapshot& destination,
                                  const QString& destinationWords);

} // namespace DeletionPlan
