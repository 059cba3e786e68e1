// A download test's world: the archive replica over HTTPS, a scripted UI host, a temporary
// folder for the workbooks and the native engine behind the default ProgID.
#pragma once

#include "archive_replica.h"
#include "loaders/archive_reader.h"
#include "loaders/custom_loader.h"
#include "scraping/http_fetch.h"
#include "scripted_ui_host.h"
#include "settings_override.h"
#include "sheet_check.h"
#include "temp_dir.h"
#include "workbook/excel_wrapper.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace belvora::testing {

// Members are public so that table-driven cases can build tasks through it.
class PipelineTest : public ::testing::Test {
public:
    void SetUp() override {
        replica.Start();
        settings.ArchiveSite(replica.BaseUrl());
        HttpSettings http;
        http.caFile = replica.CaFile();
        settings.Http(http);
        settings.ExcelProgId(std::nullopt);
    }

    // A task of the game writing to file in dir, on the sheet named by the game's code.
    template <class Game>
    std::unique_ptr<Game> MakeTask(const std::string& fileName, const RowShape& shape = {}) {
        auto task = std::make_unique<Game>();
        task->Active = true;
        task->FileName = (dir / fileName).string();
        task->FirstColumn = shape.firstColumn;
        task->DrawType = shape.type;
        task->Sorted = shape.sorted;
        task->Summa = shape.summa;
        return task;
    }

    // The replica's draws of the game numbered first..last, ascending.
    std::vector<replica::ReplicaDraw> DrawsOf(const std::string& code, int first, int last) {
        std::vector<replica::ReplicaDraw> draws;
        for (auto& draw : replica.Draws(code)) {
            if (draw.number >= first && draw.number <= last)
                draws.push_back(std::move(draw));
        }
        return draws;
    }

    replica::ReplicaDraw DrawOf(const std::string& code, int number) {
        auto draws = DrawsOf(code, number, number);
        if (draws.size() != 1)
            throw std::runtime_error("no draw " + std::to_string(number) + " of " + code);
        return draws.front();
    }

    std::vector<std::string> RequestTargets() {
        std::vector<std::string> targets;
        for (const auto& request : replica.Requests())
            targets.push_back(request.target);
        return targets;
    }

    SettingsOverride settings;
    TempDir dir;
    replica::ArchiveReplica replica{{.https = true}};
    ScriptedUiHost host;
};

} // namespace belvora::testing
