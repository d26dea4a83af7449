#pragma once

#include <QDialog>

// The About window: created hidden at start, shown by Help > "Info...".
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
};
