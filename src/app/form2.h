#pragma once

#include <QDialog>

class DesktopOpener;
class QTabWidget;

// The About window: created hidden at start, shown by Help > "Info..." without
// being modal. Closing it only hides it.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(DesktopOpener& opener, QWidget* parent = nullptr);

    void FormShow();
    void Button2Click();
    void Label11Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildInfoTab(QWidget* page);
    void buildDetailsTab(QWidget* page);

    DesktopOpener& opener_;
    QTabWidget* pageControl1_ = nullptr;
    bool centred_ = false;
};
