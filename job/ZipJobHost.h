#pragma once

// What the archive job needs of the application around it: the batch flags of the
// application object and the drop window. The application installs its own host at start;
// until then (and in tests that install none) a host without a drop window answers.
// Main thread only.

class QWidget;

class ZipJobHost {
public:
    virtual ~ZipJobHost() = default;

    // The drop window has been opened: the progress window is shown within it, and the end
    // of a job quits or returns the drop window to idle.
    virtual bool UsedDropWindow() const { return false; }
    // A batch is being judged or archived: new items are ignored while it is set.
    virtual void SetIsProcessed(bool processed) { (void)processed; }
    // The window to show the progress window within; nullptr when there is none.
    virtual QWidget* DropWindow() { return nullptr; }
    // The drop window shows "Drop here" again and its check box can be used.
    virtual void ResetDropWindow() {}
    // A batch that came without the drop window has ended and left no window open: the
    // application's rule of quitting with its last window applies.
    virtual void NoWindowLeft() {}

    // The installed host; never null.
    static ZipJobHost& Current();
    // Installs a host (not owned); nullptr restores the default.
    static void Install(ZipJobHost* host);
};
