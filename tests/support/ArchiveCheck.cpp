/*
 * Has a Python script judge or produce keyed archives in a separate process. For a check, the
 * archive and the expected value, as tagged JSON, go into a temporary directory whose file paths
 * the script receives. Both public entry points end in runScript(), which turns the exit status
 * into the result and passes the script's output back through details.
 */
#include "ArchiveCheck.h"

#include "TestSupport.h"
#include "platform/KeyedArchive.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace kstest {

using ks::PlistValue;

namespace {
QJsonObject tag(const char* kind, const QJsonValue& v) { return QJsonObject{{QString::fromLatin1(kind), v}}; }

// Entries become two-element arrays because a key can be any plist value, which a JSON object
// could not hold. Object fields have their keys written as bare strings instead.
QJsonArray pairs(const PlistValue::Dictionary& entries, bool textKeys) {
    QJsonArray out;
    for (const auto& [k, v] : entries)
        out.append(QJsonArray{textKeys ? QJsonValue(k.toString()) : taggedJson(k), taggedJson(v)});
    return out;
}

bool runScript(const QStringList& args, QString* details) {
    QProcess p;
    // Merging the channels puts a Python traceback into details too.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("python3", QStringList{supportScript("keyed_archive.py")} + args);
    // This also fails when python3 cannot be started, not only after 30 seconds.
    if (!p.waitForFinished(30000)) {
        if (details) *details = "python3 did not finish";
        p.kill();
        return false;
    }
    if (details) *details = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
}  // namespace

QJsonValue taggedJson(const PlistValue& v) {
    // Objects must be caught before the switch, which has no case for them.
    if (ks::KeyedArchiver::isObject(v)) {
        QJsonArray classes;
        for (const QString& c : ks::KeyedArchiver::objectClasses(v)) classes.append(c);
        return tag("object", QJsonObject{{"classes", classes}, {"fields", pairs(ks::KeyedArchiver::objectFields(v), true)}});
    }
    switch (v.type()) {
        case PlistValue::Type::Null: return QJsonValue::Null;
        case PlistValue::Type::Boolean: return tag("bool", v.toBool());
        // A decimal string keeps every digit; as a double, 9007199254740993 would turn into
        // 9007199254740992.
        case PlistValue::Type::Integer: return tag("int", QString::number(v.toInt()));
        case PlistValue::Type::Real: return tag("real", v.toReal());
        case PlistValue::Type::String: return tag("str", v.toString());
        case PlistValue::Type::Data: return tag("data", QString::fromLatin1(v.toData().toHex()));
        case PlistValue::Type::Date: return tag("date", v.toDate());
        case PlistValue::Type::Uid: return tag("uid", QString::number(v.toUid()));
        case PlistValue::Type::Array:
        case PlistValue::Type::Set: {
            QJsonArray items;
            for (const PlistValue& i : v.items()) items.append(taggedJson(i));
            // Separate tags keep a set from matching an array with the same items.
            return tag(v.isSet() ? "oset" : "array", items);
        }
        case PlistValue::Type::Dictionary: return tag("dict", pairs(v.entries(), false));
    }
    return QJsonValue::Null;
}

bool pythonReadsArchive(const QByteArray& archive, const PlistValue& expected, QString* details) {
    QTemporaryDir dir;
    QFile a(dir.filePath("body.archive"));
    QFile e(dir.filePath("expected.json"));
    if (!a.open(QIODevice::WriteOnly) || !e.open(QIODevice::WriteOnly)) return false;
    a.write(archive);
    // Closing flushes the data, so the script sees complete files.
    a.close();
    QJsonValue t = taggedJson(expected);
    // QJsonDocument takes only an object or array as its root, so a null value is written by hand.
    e.write(t.isObject() ? QJsonDocument(t.toObject()).toJson() : QByteArray("null"));
    e.close();
    return runScript({"check", a.fileName(), e.fileName()}, details);
}

bool pythonWritesArchives(const QString& dir, QString* details) { return runScript({"write", dir}, details); }

}  // namespace kstest
