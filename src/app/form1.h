#pragma once

#include "transport/peer_trust.h"

#include "app/platform_seams.h"
#include "app/site_parts.h"
#include "config/secret_file_controls.h"
#include "config/settings_file.h"
#include "transport/ftp_timings.h"

#include <QIcon>
#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

class BackgroundJobs;
class CheckCycleRunner;
class Clock;
class EmailReport;
class FleetChecks;
class TForm2;
class TFormSites;
class TFormAdvanced;
class TFormHistory;
struct CycleCounts;
class UpdateCheck;
struct UpdateCheckAnswer;
struct ReportOutcome;
class LiveSettings;
class Logs;
class MonitoredFileList;
struct SentinelState;
struct MonitoredFile;
class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// Everything the main window needs from outside, so tests can run it in a
// temporary folder with fakes for the platform.
struct Form1Dependencies {
    std::string appFolder; // ends in "/"; every file of the program lies here
    // Where password files named without a leading "/" are read, as for the
    // checker ($CREDENTIALS_DIRECTORY); empty: beside Settings.ini.
    std::string credentialsDirectory;
    MessageSeam* messages = nullptr;
    TraySeam* tray = nullptr;
    AutostartSeam* autostart = nullptr;
    InstanceLockSeam* instanceLock = nullptr;
    DesktopOpener* opener = nullptr;
    const Clock* clock = nullptr;
    // Process-wide state shared with the check cycle.
    LiveSettings* live = nullptr;
    MonitoredFileList* files = nullptr;
    // The folder rows (Folders.dat), shown in the same list with a folder mark.
    MonitoredFileList* folders = nullptr;
    SentinelState* sentinel = nullptr;
    // The check cycle the timer tick runs; none means a tick only copies options.
    CheckCycleRunner* checkCycle = nullptr;
    std::function<void()> trimMemory;    // asks the system to take back unused pages
    std::function<void(int)> endProcess; // ends the process at once with the code
    // Ends the event loop after the current event: closing the window outside
    // background mode ends the program this way.
    std::function<void()> endEventLoop;
    // "Test FTP", "Test Email" and "Check for Updates"; without a report or a
    // check the button or item does nothing beyond its field check.
    FtpTimings ftpTimings;
    EmailReport* emailReport = nullptr;
    UpdateCheck* updateCheck = nullptr;
    // Starts the threads those three wait on (std::thread when empty); throws
    // when no thread can be started.
    std::function<std::thread(std::function<void()>)> startThread;
    // No Settings.ini existed when the program started: the settings that
    // default differently for new settings take their new defaults.
    bool settingsAreNew = false;
    // errors.txt, for the rows of Files.dat and Folders.dat refused as they
    // are read (a control character); none: they are dropped without a line.
    Logs* logs = nullptr;
    // The fleet whose sites the window can show one at a time (ends in "/"),
    // and what gives a site's folder its logs, mailer, lists and check cycle.
    // Without them the window keeps its one folder and shows no sites.
    std::string fleetFolder;
    std::function<SiteParts(const std::string& siteFolder)> openSite;
    // brindlequill-check, which checks the fleet's other sites; "": none found.
    std::string checkerProgram;
};

// The main window: the live store of the settings and of the list.
class TForm1 : public QMainWindow, public SettingsControls {
    Q_OBJECT
public:
    explicit TForm1(Form1Dependencies deps);
    ~TForm1() override;

    // Whether start-up was refused by the single-instance rule (the process ends).
    bool refusedAsSecondInstance() const { return refused_; }
    // Whether the window is to be shown when the event loop starts (not when the
    // automatic start hid it behind the tray).
    bool showAtStart() const { return showAtStart_; }

    // SettingsControls: the controls by their names.
    std::string text(const std::string& controlName) const override;
    void setText(const std::string& controlName, const std::string& text) override;
    bool checked(const std::string& controlName) const override;
    void setChecked(const std::string& controlName, bool checked) override;

    // Event handlers, by the names the rest of the program knows them by.
    void FormCreate();
    void FormDestroy();
    void Exit1Click();
    void Exit2Click();
    void SpeedButton1Click();
    void Timer1Timer();
    void CheckBox6Click();
    void CheckBox9Click();
    void Edit13MouseDown();
    void BitBtn1Click();
    void BitBtn2Click();
    void RemoveSelectedFile1Click();
    // "Add Folder..." of the Settings menu and of the list's pop-up menu (form1_folders.cpp).
    void AddFolder1Click();
    void SaveSettings1Click();
    void LoadSettings1Click();
    void Open1Click();
    void Settings1Click();
    void Notify1Click();
    // Settings > "Advanced Settings...": the [ADVANCED] section in a window of its own.
    void AdvancedSettings1Click();
    // "Check Now" and "History..." of the File menu and the tray menu (form1_history.cpp).
    void CheckNow1Click();
    void History1Click();
    TFormHistory* historyWindow() const;
    // Settings > "Sites...": the fleet's sites (form1_sites.cpp).
    void Sites1Click();
    TFormSites* sitesWindow() const;
    FleetChecks* fleetChecks() const { return fleetChecks_; }
    // Makes the site the one the window shows and edits: the current site's
    // settings and lists are saved first. False when it could not (a box
    // said why).
    bool switchToSite(const std::string& name);
    // The site shown ("default" without a fleet).
    const std::string& siteName() const { return siteName_; }
    // Whether the fleet has more than the default site: only then do the
    // title, the tray and the notifications name the site.
    bool manySites() const;
    // Menu commands and the About window (form1_menus.cpp).
    void OpenLogs1Click();
    void ClearLogs1Click();
    void OpenErrors1Click();
    void ClearErrors1Click();
    void OpenDifferentFiles1Click();
    void DeleteDifferentFiles1Click();
    void Readme1Click();
    void Eula1Click();
    void FAQs1Click();
    void Info1Click();
    void Homepage1Click();
    void Products1Click();
    void Services1Click();
    void Label25Click();
    // Test FTP, Test Email, Check for Updates (form1_tools.cpp). Each returns
    // at once; its box comes when the server's answer is known.
    // Asks whether to trust a refused certificate or host key (a changed host
    // key is only shown); true when a box was shown instead of the test's answer.
    bool offerTrust(const UntrustedPeer& peer, const std::string& failure);
    void Button1Click();
    void sButton1Click();
    void CheckforUpdates1Click();
    bool checkFtpFields(const SettingsControls& settings);
    TForm2& aboutWindow() { return *form2_; }

    // The list as rows (local path, remote directory), top to bottom.
    std::vector<MonitoredFile> listRows() const;
    void addMonitoredFile(const std::string& localPath, const std::string& remoteDirectory);
    // The folder rows, top to bottom; a folder row shows its local folder with
    // a trailing "/" and a folder icon.
    std::vector<MonitoredFile> folderRows() const;
    void addMonitoredFolder(const std::string& localFolder, const std::string& remoteFolder);

    // The framework's error box for an exception that reached an event handler.
    void showFrameworkError(const std::string& message);
    // Runs a handler as the event loop would: an escaping exception becomes the
    // framework's error box and the program goes on.
    void guarded(const std::function<void()>& handler);

    const Form1Dependencies& dependencies() const { return deps_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    void buildMainTab(QWidget* page);
    void buildSettingsTab(QWidget* page);
    void buildNotifyTab(QWidget* page);
    void buildMenus();
    void bindEvents();
    void bindMenuCommands();
    // Asks whether to trust the certificate a test send refused; Yes stores it
    // and sends the test again.
    void offerToTrust(const ReportOutcome& outcome);
    void showUpdateAnswer(const UpdateCheckAnswer& answer);

    void takeInstanceLock(const std::string& name);
    // Starts the sentinel after the checks Start makes; hides the window to
    // the tray afterwards when background mode asks and hide is set.
    void startSentinel(bool hide);
    // The window's settings controls as they were built, before any load.
    void keepPristineControls();
    void restorePristineControls();
    // Reads the shown site's settings and lists into the emptied window.
    void loadShownSite();
    void showTitle();
    // What the window tells of a cycle of a site: "shop.example: " with many
    // sites, "" with one.
    QString sitePrefix(const std::string& name) const;
    // A check of another site of the fleet ended (fleet_checks.h).
    void otherSiteChecked(const std::string& name, int exitStatus);
    // The record the window's own cycle leaves for the Sites window.
    void recordOwnCycle(const CycleCounts& counts, std::int64_t started);
    // Says, one box each, which stored passwords the last load could not open.
    void sayUnopenedPasswords();
    void loadLists();
    bool formClose(); // true when the window may close
    // Saves Settings.ini, Files.dat and Folders.dat; a failure shows its box.
    // True when all were saved.
    bool saveSettingsAndList();
    void hideToTray();
    void showOnTab(int index);
    void stopSentinel();
    // The settings a check or a test uses: the boxes, with the passwords that
    // files provide read from them now (form1_password_files.cpp).
    SecretFileControls runSettings() const;
    // Marks the password boxes that a file provides; typing there is refused.
    void showPasswordFiles();
    // A box saying why a password file cannot be used; true when there was one.
    bool refusedForPasswordFile(const SecretFileControls& settings);
    // A timed check skipped for a password file: said once until one runs.
    void skipCheckForPasswordFile(const std::string& problem);
    // The status bar's panel: the last and the next check while the sentinel runs.
    void showSchedule();
    void trimIfAsked();
    // The tray's tip and, when wanted, a notification after a cycle.
    void showCycleOutcome(const CycleCounts& counts, const std::string& site);
    // The first save of new settings writes the keys whose default differs
    // for them, so later starts read them as chosen.
    void keepNewSettingsDefaults();
    void updateLiveEmail();
    void listItemEdited(QTreeWidgetItem* item, int column);
    void folderItemEdited(QTreeWidgetItem* item);
    // Adds the rows of Folders.dat; why a row was refused goes to refused.
    void loadFolderRows(bool skipShown, std::vector<std::string>& refused);
    // One errors.txt line for each row refused as the lists were read.
    void logRefusedRows(const std::vector<std::string>& refused);
    // Why a text field of the Settings or Notify tab cannot be saved: the
    // first that holds a control character, named by its label.
    std::optional<std::string> settingsFieldRefusal() const;
    static bool isFolderItem(const QTreeWidgetItem* item);
    // The item's index among the rows of its own kind (files or folders).
    int rowIndexOf(const QTreeWidgetItem* item) const;
    int iconIndexFor(const QString& path);
    QLineEdit* edit(const std::string& name) const;
    QCheckBox* box(const std::string& name) const;

    Form1Dependencies deps_;
    QTimer* timer1_ = nullptr;
    QTreeWidget* listView1_ = nullptr;
    QPushButton* speedButton1_ = nullptr;
    QMenu* popupMenu1_ = nullptr;
    QMenu* popupMenu2_ = nullptr;
    std::vector<QIcon> imageList1_;
    std::map<QString, int> iconIndexByType_;   // file type -> its image in imageList1_
    std::map<QString, int> iconIndexBySuffix_; // ".html" -> the image of its type
    std::string lastChosenFile_;               // OpenDialog1's file name
    UnreadSettings unreadSettings_;            // what the last settings load did not reach
    bool refused_ = false;
    bool showAtStart_ = true;
    bool centred_ = false;
    bool cycleInProgress_ = false;
    bool lockHeld_ = false;
    TForm2* form2_ = nullptr;
    QPointer<TFormAdvanced> formAdvanced_; // the last one opened
    QPointer<TFormHistory> formHistory_;
    QPointer<TFormSites> formSites_;
    FleetChecks* fleetChecks_ = nullptr;
    std::string siteName_ = "default";
    std::map<std::string, QString> pristineTexts_;
    std::map<std::string, bool> pristineChecks_;
    bool switching_ = false; // loading another site: the autostart stays as it is
    BackgroundJobs* jobs_ = nullptr;
    bool ftpTestRunning_ = false;
    bool emailTestRunning_ = false;
    bool updateCheckRunning_ = false;
    bool passwordFileProblemShown_ = false;
    QString lastCheck_;  // "14:05, 1 fixed"; empty before the first check
    QString idleNotice_; // what the status bar's panel shows before any check
};
