#include "job/Zip.h"

#include "job/ZipJobHost.h"
#include "job/ZipProgressWin.h"
#include "job/ZipThread.h"
#include "platform/Exceptions.h"
#include "shell/GenericMethods.h"
#include "shell/Localized.h"
#include "shell/Preferences.h"
#include "shell/QuitRequest.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>

namespace Zip {

std::vector<FolderItemPtr> items;

namespace {

QPointer<QTimer> gTimer;
std::shared_ptr<ZipThread> gJob;
bool gQuitAfterJob = false;
ArchiveOpener gOpener;
FolderChooser gChooser;
int gRunDelay = 0;

bool OpenArchive(ZipArchive& archive, const FolderItemPtr& file) {
    if (gOpener) {
        return gOpener(archive, file);
    }
    return archive.Open(file, true, ZipArchive::EncodedAsShiftJIS(), false, true);
}

FolderItemPtr ChooseFolder() {
    if (gChooser) {
        return gChooser();
    }
    const QString path = QFileDialog::getExistingDirectory(nullptr, QString());
    if (path.isEmpty()) {
        return nullptr;
    }
    return FolderItem::Make(QFile::encodeName(path).toStdString());
}

void JobWindowClosed() {
    std::shared_ptr<ZipThread> job = std::move(gJob);
    if (job) {
        // The worker asked for the close as its last act; it is returning, or has.
        job->Join();
    }
    job.reset();
    EndBatch();
}

} // namespace

QTimer* t() { return gTimer.data(); }

void Run() {
    if (gTimer) {
        gTimer->deleteLater();
    }
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setInterval(gRunDelay);
    QObject::connect(timer, &QTimer::timeout, timer, [] { Compress(items); });
    gTimer = timer;
    timer->start();
}

FolderItemPtr ArchiveFileFor(const FolderItemPtr& folder, const std::string& base) {
    FolderItemPtr file = folder->Child(base + ".zip");
    for (int64_t n = 2; file->Exists(); ++n) {
        file = folder->Child(base + " " + std::to_string(n) + ".zip");
    }
    return file;
}

void Compress(const std::vector<FolderItemPtr>& batch) {
    if (batch.empty() || !batch.front()) {
        throw NilObjectException("no items to compress");
    }
    // The parent of the first item, wherever the others lie; a volume's root has none, and
    // then the user is asked as for a folder that cannot take the archive.
    FolderItemPtr folder = batch.front()->Parent();
    const std::string base = batch.size() == 1 ? batch.front()->Name() : Localized::kArchive();
    for (;;) {
        // Only a free name is taken, so nothing that exists is ever replaced.
        const FolderItemPtr file = folder ? ArchiveFileFor(folder, base) : nullptr;
        auto archive = std::make_unique<ZipArchive>();
        if (OpenArchive(*archive, file)) {
            auto job = std::make_shared<ZipThread>();
            gJob = job;
            job->Compress(std::move(archive), file, batch, 0, ZipArchive::MacAliasHandling::SkipAliases,
                          false);
            job->ProgressWindow()->Closed = [] { JobWindowClosed(); };
            return;
        }
        GenericMethods::ShowAlertModalOK(Localized::kMsg_ChooseFolder(), archive->ErrorMessage(), nullptr);
        folder = ChooseFolder();
        if (!folder) {
            // No archive and no window: the batch ends here, or the program would stay busy
            // for ever.
            EndBatch();
            return;
        }
    }
}

void EndBatch() {
    ZipJobHost& host = ZipJobHost::Current();
    host.SetIsProcessed(false);
    if (gQuitAfterJob) {
        gQuitAfterJob = false;
        QuitRequest::Request();
        return;
    }
    if (host.UsedDropWindow()) {
        if (Preferences::pAutoClose) {
            QuitRequest::Request();
        } else {
            host.ResetDropWindow();
        }
    } else {
        host.NoWindowLeft();
    }
}

std::shared_ptr<ZipThread> CurrentJob() { return gJob; }

bool JobRunning() { return gJob != nullptr; }

void CancelJobAndQuit() {
    if (gJob) {
        gQuitAfterJob = true;
        gJob->Cancel();
    }
}

void Shutdown() {
    if (std::shared_ptr<ZipThread> job = std::move(gJob)) {
        job->Shutdown();
    }
    gQuitAfterJob = false;
}

void SetArchiveOpener(ArchiveOpener opener) { gOpener = std::move(opener); }

void SetFolderChooser(FolderChooser chooser) { gChooser = std::move(chooser); }

void SetRunDelay(int milliseconds) { gRunDelay = milliseconds; }

} // namespace Zip
