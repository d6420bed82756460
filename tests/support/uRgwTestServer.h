#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real S3 service for the tests: Ceph's RADOS Gateway on a one-node cluster (one monitor, one
// OSD in memory, no manager) started by tests/support/rgw_server.sh on 127.0.0.1 and free
// ports, with all its state in a temporary folder. It takes about 20 seconds and 120 MiB to
// start: a test program starts one and shares it among its cases. It checks signatures, ACLs,
// presigned addresses, multipart limits and the clock as AWS does (not the region).
//
// The S3 user "velbrook" has keys made new at every run. The cluster stops with this object (or
// when the test program ends: the script waits on its input).
class TRgwTestServer
{
public:
    TRgwTestServer();
    ~TRgwTestServer();
    TRgwTestServer(const TRgwTestServer&) = delete;
    TRgwTestServer& operator=(const TRgwTestServer&) = delete;

    // Starts the cluster and waits until the gateway answers; false with ErrorText() otherwise.
    bool Start();
    QString ErrorText() const { return error; }
    quint16 Port() const { return port; }
    QString Endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    QString AccessKey() const { return accessKey; }
    QString SecretKey() const { return secretKey; }
    // Runs radosgw-admin on the cluster (quotas, listings); false with `error` when it fails.
    bool Admin(const QStringList& arguments, QString* error, QByteArray* output = nullptr) const;

private:
    QTemporaryDir work;
    QProcess process;
    quint16 port = 0;
    QString accessKey, secretKey, error;
};
