/*
 * Keeps the clipboard's list of formats, read once at construction and again on each dataChanged,
 * after which Changed is emitted. The one instance is made on the first Instance call and is never
 * deleted.
 */
#include "core/uClipboardOffer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

TClipboardOffer& TClipboardOffer::Instance()
{
    static TClipboardOffer* offer = new TClipboardOffer; // lives as long as the application
    return *offer;
}

TClipboardOffer::TClipboardOffer()
{
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TClipboardOffer::Refresh);
    Read();
}

const QMimeData* TClipboardOffer::Data()
{
    return QGuiApplication::clipboard()->mimeData();
}

void TClipboardOffer::Read()
{
    const QMimeData* mime = Data();
    formats = mime ? mime->formats() : QStringList();
}

void TClipboardOffer::Refresh()
{
    Read();
    emit Changed();
}
