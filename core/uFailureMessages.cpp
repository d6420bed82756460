/*
 * Builds the text the user reads when a share, a download or an address shortening fails, from an
 * ENetError. The error's Fault picks a translated message that names the server or address and
 * says what to check. WithDetails then appends the error's own Text() under a heading. The class
 * has only static methods, and each one returns the composed string without keeping any state.
 */
#include "core/uFailureMessages.h"

#include "net/uCurlTransfer.h"

#include <QCoreApplication>

namespace {
// Translates in the TFailureMessages context, so these strings are looked up under that context
// name and not under THistory's.
QString Tr(const char* text)
{
    return QCoreApplication::translate("TFailureMessages", text);
}

// The message, then the words of the server or of the network library under their heading.
QString WithDetails(const QString& message, const QString& heading, const QString& said)
{
    // An empty detail leaves the message alone; otherwise a blank line separates the two. For
    // example, message "X", heading "Details:" and said "timed out" give "X\r\n\r\nDetails: timed
    // out".
    return said.isEmpty() ? message
                          : message + QStringLiteral("\r\n\r\n") + heading + QLatin1Char(' ') + said;
}
} // namespace

QString TFailureMessages::Share(const ENetError& error, const QString& server, const QString& remotePath)
{
    const QString said = error.Text();
    switch (error.Fault) {
    case TNetFault::NoServer:
    case TNetFault::Trust:
    case TNetFault::Aborted:
        // These texts already say what happened and what to do.
        return said;
    // Each listed fault names the server through %1; Refused also names the remote path as %2.
    case TNetFault::Connect:
        return WithDetails(
            Tr("Velbrook could not connect to the server %1.\r\nCheck the server's name and its "
               "port in the Parameters, and that the server runs and can be reached.")
                .arg(server),
            Tr("Details:"), said);
    case TNetFault::Login:
        return WithDetails(
            Tr("The server %1 refused the login.\r\nCheck the user name and the password (or the "
               "key file) in the Parameters.")
                .arg(server),
            Tr("The server said:"), said);
    case TNetFault::Refused:
        return WithDetails(
            Tr("The server %1 refused to store %2.\r\nIts disk may be full, or the FTP folder may "
               "not exist or not be writable: check the folder in the Parameters, or ask the "
               "server's administrator.")
                .arg(server, remotePath),
            Tr("The server said:"), said);
    case TNetFault::Cut:
        return WithDetails(
            Tr("The upload to the server %1 was interrupted.\r\nShare again; if it fails again, "
               "check your network connection and the server.")
                .arg(server),
            Tr("Details:"), said);
    // Status and Other leave the switch and get the generic share message below, with the error's
    // text as details.
    case TNetFault::Status:
    case TNetFault::Other:
        break;
    }
    return WithDetails(
        Tr("The share to the server %1 failed.\r\nCheck the settings in the Parameters, then share again.")
            .arg(server),
        Tr("Details:"), said);
}

QString TFailureMessages::Download(const ENetError& error, const QString& address)
{
    const QString said = error.Text();
    switch (error.Fault) {
    // An aborted download returns the error's text alone, with no address added.
    case TNetFault::Aborted:
        return said;
    case TNetFault::Status:
        // Here the error's text is quoted inside the sentence instead of following under a
        // heading, so an empty text gives empty quotes.
        return Tr("The picture at %1 could not be downloaded: the server answered \"%2\".\r\nCheck the "
                  "address.")
            .arg(address, said);
    case TNetFault::Connect:
        return WithDetails(Tr("The picture at %1 could not be downloaded: its server cannot be reached.\r\n"
                              "Check the address and your network connection.")
                               .arg(address),
                           Tr("Details:"), said);
    // Every other fault gets the generic download message with the error's text under "Details:".
    default:
        return WithDetails(Tr("The picture at %1 could not be downloaded.\r\nCheck the address and your "
                              "network connection, then paste it again.")
                               .arg(address),
                           Tr("Details:"), said);
    }
}

QString TFailureMessages::Shorten(const ENetError& error, const QString& service)
{
    // The fault kind is not read here: every failure gives the same message naming the service,
    // with the error's text as details.
    return WithDetails(Tr("The shortening service %1 could not shorten the address.\r\nThe long address is "
                          "kept: try again later, or copy it as it is.")
                           .arg(service),
                       Tr("Details:"), error.Text());
}
