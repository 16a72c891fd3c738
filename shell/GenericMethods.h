#pragma once

// The one-button alerts, revealing an item in the file manager and hiding a window's
// title-bar buttons. Main thread only; the alerts block until dismissed.

#include "platform/FolderItem.h"

#include <QString>
#include <functional>
#include <string_view>

class QMessageBox;
class QWidget;

namespace GenericMethods {

// A caution alert with the message, the explanation below it and one button "OK". With
// a window it is modal to that window, otherwise to the application.
void ShowAlertModalOK(std::string_view message, std::string_view explanation, QWidget* window);

// The same alert with one button captioned LocalizedMenu::kQuit; pressing it asks the
// program to quit (QuitRequest). The caller returns right after.
void ShowAlertModalQuit(std::string_view message, std::string_view explanation, QWidget* window);

// Opens the file manager on the item's folder with the item selected. Nothing happens for
// nullptr or an item that no longer exists.
void ShowInFinder(const FolderItemPtr& item);

// Removes the close, minimise and maximise buttons from the window's title bar. Call it
// before the window is shown; a shown window is shown again with the new frame.
void HideWindowButton(QWidget* window);

// How an alert is put on screen: the default shows it modally and waits. Tests replace it
// to read or answer the box; an empty function restores the default.
using AlertPresenter = std::function<void(QMessageBox& box)>;
void SetAlertPresenter(AlertPresenter presenter);

// How an item is revealed: the default is RevealInFileManager. Tests replace it; an empty
// function restores the default.
using RevealHandler = std::function<void(const QString& path)>;
void SetRevealHandler(RevealHandler handler);

// Asks the desktop's file manager over D-Bus (org.freedesktop.FileManager1.ShowItems) to
// show the item; when that fails, opens the item's folder. Never goes through a shell.
void RevealInFileManager(const QString& path);

} // namespace GenericMethods
