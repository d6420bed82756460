/*
 * Keeps anchored child widgets in place as their panel is resized. At installation the filter
 * records each direct, non-window child that has a non-empty "anchors" property, together with its
 * geometry at that moment. On every resize of the panel it recomputes each recorded child's
 * rectangle from that design geometry, one axis at a time through Place. The filter is parented to
 * the panel, so it lives as long as the panel does.
 */
#include "app/uAnchors.h"

#include <QEvent>
#include <QList>
#include <QRect>
#include <QWidget>

namespace {
struct TAnchored
{
    QWidget* widget;
    QRect design;
    bool left, top, right, bottom;
};

// One axis: position and length from the design values and the panel's new length.
void Place(int pos0, int len0, int panel0, int panel, bool nearEdge, bool farEdge, int& pos, int& len)
{
    // Growth of the panel since design; negative when it shrank.
    const int delta = panel - panel0;
    len = len0;
    pos = pos0;
    // Both edges stretch the length, far edge only shifts, near edge only keeps the design
    // position. With neither edge the centre keeps its proportion: pos0 100, len0 50, panel0 400,
    // panel 800 gives (250 * 800) / 800 - 25 = 225, a centre at 250 of 800.
    if (nearEdge && farEdge)
        len = len0 + delta;
    else if (farEdge)
        pos = pos0 + delta;
    else if (!nearEdge && panel0 > 0)
        pos = (2 * pos0 + len0) * panel / (2 * panel0) - len0 / 2;
}

class TAnchorFilter final : public QObject
{
public:
    TAnchorFilter(QWidget* owner, QSize designSize) : QObject(owner), panel(owner), design(designSize)
    {
        for (QObject* child : owner->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            // Child windows are skipped: they are not placed inside the panel.
            if (!w || w->isWindow())
                continue;
            const QString a = w->property("anchors").toString();
            if (a.isEmpty())
                continue;
            items.append({w, w->geometry(), a.contains(QLatin1String("left")),
                          a.contains(QLatin1String("top")), a.contains(QLatin1String("right")),
                          a.contains(QLatin1String("bottom"))});
        }
        owner->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == panel && event->type() == QEvent::Resize)
            Apply();
        // False lets the panel still handle its own resize.
        return false;
    }

    void Apply()
    {
        const QSize size = panel->size();
        for (const TAnchored& i : items) {
            int x, y, w, h;
            Place(i.design.x(), i.design.width(), design.width(), size.width(), i.left, i.right, x, w);
            Place(i.design.y(), i.design.height(), design.height(), size.height(), i.top, i.bottom, y, h);
            // Shrinking below the design size can make a stretched length negative, so it is
            // clamped to 0.
            i.widget->setGeometry(x, y, qMax(0, w), qMax(0, h));
        }
    }

private:
    QWidget* panel;
    QSize design;
    QList<TAnchored> items;
};
} // namespace

void InstallAnchors(QWidget* panel, QSize designSize)
{
    auto* filter = new TAnchorFilter(panel, designSize);
    filter->Apply();
}
