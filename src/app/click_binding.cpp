#include "app/click_binding.h"

#include <QMouseEvent>
#include <QWidget>

void ClickBinding::bind(QWidget* target, std::function<void()> handler) {
    new ClickBinding(target, std::move(handler)); // owned by target
}

ClickBinding::ClickBinding(QWidget* target, std::function<void()> handler)
    : QObject(target), target_(target), handler_(std::move(handler)) {
    target->installEventFilter(this);
}

bool ClickBinding::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_ && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A press that leaves the label before its release is no click.
        if (mouse->button() == Qt::LeftButton &&
            target_->rect().contains(mouse->position().toPoint())) {
            handler_();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
