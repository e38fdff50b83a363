#pragma once

// Reads the JSON Lines oracle files of the shared model fixtures.

#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

namespace pelorin::testing {

// The shared model fixtures folder, or empty text when it is absent.
inline QString models_dir()
{
    const QString shared = shared_dir();
    if (shared.isEmpty() || !QDir(shared + QStringLiteral("/models")).exists())
        return {};
    return shared + QStringLiteral("/models");
}

struct OracleCase
{
    QString text;
    std::vector<int> ids;
    std::vector<float> embedding;
};

// One case per line; key is "ids" or "embedding".
inline QList<OracleCase> read_oracle(const QString &path)
{
    QList<OracleCase> cases;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return cases;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const auto json = nlohmann::json::parse(line.constData(), line.constData() + line.size());
        OracleCase c;
        c.text = QString::fromStdString(json.at("text").get<std::string>());
        if (json.contains("ids"))
            c.ids = json.at("ids").get<std::vector<int>>();
        if (json.contains("embedding"))
            c.embedding = json.at("embedding").get<std::vector<float>>();
        cases.append(std::move(c));
    }
    return cases;
}

} // namespace pelorin::testing
