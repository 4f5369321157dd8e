#include "workspace/hands_drawing.h"

#include "bridge/finger_names.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace movra {

namespace {

// Finger lengths relative to the palm's height: little, ring, middle, index.
const double finger_length[4] = {0.62, 0.82, 0.9, 0.8};

} // namespace

HandsDrawing::HandsDrawing(QWidget *parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("انگشتهای ثبتشده"));
    // Hands are drawn as seen, left at the left, in a right-to-left window too.
    setLayoutDirection(Qt::LeftToRight);
}

void HandsDrawing::set_enrolled(const QSet<int> &fingers)
{
    QSet<int> kept;
    // Numbers without a finger are dropped before the comparison, so going from {3} to {3, 12}
    // causes no repaint.
    for (int slot : fingers)
        if (finger_slot(slot))
            kept.insert(slot);
    if (kept == enrolled_)
        return;
    enrolled_ = kept;
    update();
}

QRectF HandsDrawing::palm_rect(int hand) const
{
    const double half = width() / 2.0;
    const double w = half * 0.5;
    const double h = height() * 0.42;
    // The palms sit in the lower half, a little towards the middle where the thumbs point.
    const double x = hand == 0 ? half * 0.14 : half + half * 0.36;
    return QRectF(x, height() * 0.5, w, h);
}

QRectF HandsDrawing::finger_rect(int slot) const
{
    const auto place = finger_slot(slot);
    if (!place)
        return QRectF();
    const int hand = place->hand == Hand::left ? 0 : 1;
    const QRectF palm = palm_rect(hand);
    const double gap = palm.width() * 0.04;
    const double fw = (palm.width() - 3 * gap) / 4.0;
    if (place->finger == FingerKind::thumb) {
        // Beside the palm, towards the other hand, lower and shorter.
        const double tw = fw * 1.05;
        const double th = palm.height() * 0.62;
        const double x = hand == 0 ? palm.right() + gap : palm.left() - gap - tw;
        return QRectF(x, palm.top() + palm.height() * 0.12, tw, th);
    }
    // Left to right on the left hand: little, ring, middle, index; mirrored on the right.
    int order = 0;
    switch (place->finger) {
    case FingerKind::little:
        order = 0;
        break;
    case FingerKind::ring:
        order = 1;
        break;
    case FingerKind::middle:
        order = 2;
        break;
    case FingerKind::index:
        order = 3;
        break;
    case FingerKind::thumb:
        break;
    }
    const int column = hand == 0 ? order : 3 - order;
    const double length = palm.height() * finger_length[order] * 1.1;
    const double x = palm.left() + column * (fw + gap);
    return QRectF(x, palm.top() - length + fw / 2, fw, length);
}

int HandsDrawing::slot_at(const QPointF &point) const
{
    // Tests whole rectangles, so the cut-off corners of a rounded finger count as part of it.
    for (int slot = 0; slot < 10; ++slot)
        if (finger_rect(slot).contains(point))
            return slot;
    return -1;
}

void HandsDrawing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor outline(0x7e, 0x19, 0x75);
    const QColor skin(0xf6, 0xf4, 0xf8);
    const QColor marked(0x7e, 0x19, 0x75, 200);
    painter.setPen(QPen(outline, 1.4));
    // Palms go first because the fingers have to cover the palm's edge where they overlap it.
    for (int hand = 0; hand < 2; ++hand) {
        painter.setBrush(skin);
        const QRectF palm = palm_rect(hand);
        painter.drawRoundedRect(palm, palm.width() * 0.16, palm.width() * 0.16);
    }
    for (int slot = 0; slot < 10; ++slot) {
        const QRectF finger = finger_rect(slot);
        painter.setBrush(enrolled_.contains(slot) ? marked : skin);
        const double r = finger.width() / 2;
        painter.drawRoundedRect(finger, r, r);
    }
}

bool HandsDrawing::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int slot = slot_at(help->pos());
        if (slot < 0) {
            // Hides a tip left from another finger; ignoring the event lets Qt offer it to the
            // parent widget.
            QToolTip::hideText();
            event->ignore();
        } else {
            QString text = finger_name(slot);
            if (enrolled_.contains(slot))
                text += QStringLiteral(" (ثبت شده)");
            QToolTip::showText(help->globalPos(), text, this);
        }
        return true;
    }
    return QWidget::event(event);
}

} // namespace movra
