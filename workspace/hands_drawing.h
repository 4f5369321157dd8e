#pragma once
// A small drawing of two hands, backs up, left hand at the left: the fingers with an enrolled
// template are filled. Each finger's name is its tooltip.
#include <QRectF>
#include <QSet>
#include <QWidget>

namespace movra {

class HandsDrawing : public QWidget {
    Q_OBJECT
public:
    explicit HandsDrawing(QWidget *parent = nullptr);

    // Slot numbers 0-9 (finger_names); others are ignored.
    void set_enrolled(const QSet<int> &fingers);
    const QSet<int> &enrolled() const { return enrolled_; }

    // Where the finger of `slot` is drawn at the current size (empty for a number outside 0-9).
    QRectF finger_rect(int slot) const;
    // The slot drawn at `point`, or -1.
    int slot_at(const QPointF &point) const;

    QSize sizeHint() const override { return {300, 150}; }
    QSize minimumSizeHint() const override { return {220, 110}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QRectF palm_rect(int hand) const;
    QSet<int> enrolled_;
};

} // namespace movra
