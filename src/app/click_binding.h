#pragma once
// A click on a widget that has no clicked signal of its own (a link label):
// the left button pressed and released over it.

#include <QObject>

#include <functional>

class QWidget;

class ClickBinding : public QObject {
    Q_OBJECT
public:
    // Lives as long as target; handler runs on each click.
    static void bind(QWidget* target, std::function<void()> handler);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ClickBinding(QWidget* target, std::function<void()> handler);

    QWidget* target_;
    std::function<void()> handler_;
};
