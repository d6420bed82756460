#pragma once

#include <QImage>
#include <QList>
#include <QRect>

#include <functional>
#include <memory>

class QScreen;

// The compositor's own copy of its outputs (wlroots' screen copy), over the toolkit's own Wayland
// connection: the pixels come straight into memory shared with the compositor, with no picture
// file and no helper program in between, and show the same state of the screen the program's
// windows are drawn on.
class TWaylandScreenCopy
{
public:
    // Nothing when the program does not run on Wayland or the compositor offers no screen copy.
    static std::unique_ptr<TWaylandScreenCopy> Open();
    ~TWaylandScreenCopy();
    TWaylandScreenCopy(const TWaylandScreenCopy&) = delete;
    TWaylandScreenCopy& operator=(const TWaylandScreenCopy&) = delete;

    // Copies every screen of `screens` at once and hands each copy to `use`, with its place in
    // the list, as a picture over the memory shared with the compositor (in the output's own
    // pixels, upright; its unused byte may hold anything): it is valid only during the call.
    // Throws std::runtime_error when the compositor refuses a copy or does not answer in time.
    void Copy(const QList<QScreen*>& screens, const std::function<void(int, const QImage&)>& use);

    struct TState;

private:
    explicit TWaylandScreenCopy(std::unique_ptr<TState> state);
    std::unique_ptr<TState> d;
};
