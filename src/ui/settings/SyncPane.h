#pragma once

#include "config/SyncJob.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class MountEngine;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SyncEngine;

/// Offline Sync: automatic sync and its interval, one card per job with its live status and
/// actions, and a form to add a job. Every change to the job list is written at once.
class SyncPane : public QWidget
{
    Q_OBJECT

public:
    SyncPane(MountEngine* engine, SyncEngine* sync, QWidget* parent = nullptr);

    /// The interval as shown beside its slider: "1h" from an hour on, else whole minutes + "m".
    static QString intervalText(double seconds);

private:
    void rebuildJobs();
    QWidget* jobCard(const SyncJob& job);
    void showStatus(const QString& jobID);
    /// Changes the stored jobs (read afresh) and shows what is stored; rebuilds the cards when
    /// asked or when jobs came or went elsewhere.
    void save(const std::function<void(QList<SyncJob>&)>& change, bool rebuild = false);
    void edit(const QString& id, const std::function<void(SyncJob&)>& change, bool rebuild = false);
    void addJob();
    void defaultLocalIfNeeded();

    QPointer<MountEngine> m_engine;
    QPointer<SyncEngine> m_sync;
    QList<SyncJob> m_jobs;
    QVBoxLayout* m_cards;
    QHash<QString, QPointer<QVBoxLayout>> m_statusAreas;
    QComboBox* m_mount = nullptr;
    QComboBox* m_direction = nullptr;
    QLineEdit* m_subpath = nullptr;
    QLineEdit* m_local = nullptr;
    QString m_chosenLocal; ///< the folder last chosen in the dialog, exactly
    QLabel* m_addError = nullptr;
    QPushButton* m_add = nullptr;
};
