// The native engine behind a layer that adds up where the workbook time goes.
#include "timed_server.h"

#include "workbook/native_server.h"
#include "workbook/prog_id_registry.h"

#include <memory>
#include <utility>

namespace belvora::bench {

namespace {

class Stopwatch {
public:
    explicit Stopwatch(Clock::duration& sink) : sink_(sink), start_(Clock::now()) {}
    ~Stopwatch() { sink_ += Clock::now() - start_; }
    Stopwatch(const Stopwatch&) = delete;
    Stopwatch& operator=(const Stopwatch&) = delete;

private:
    Clock::duration& sink_;
    Clock::time_point start_;
};

class TimedFont : public IFont {
public:
    TimedFont(AutoRef<IFont> inner, WorkbookTimes& times) : inner_(std::move(inner)), t_(times) {}
    void SetSize(std::int32_t v) override {
        Stopwatch s(t_.write);
        inner_->SetSize(v);
    }
    void SetBold(bool v) override {
        Stopwatch s(t_.write);
        inner_->SetBold(v);
    }
    void SetItalic(bool v) override {
        Stopwatch s(t_.write);
        inner_->SetItalic(v);
    }
    void SetUnderline(bool v) override {
        Stopwatch s(t_.write);
        inner_->SetUnderline(v);
    }
    void SetStrikethrough(bool v) override {
        Stopwatch s(t_.write);
        inner_->SetStrikethrough(v);
    }

private:
    AutoRef<IFont> inner_;
    WorkbookTimes& t_;
};

class TimedBorders : public IBorders {
public:
    TimedBorders(AutoRef<IBorders> inner, WorkbookTimes& times)
        : inner_(std::move(inner)), t_(times) {}
    void SetLineStyle(std::int32_t v) override {
        Stopwatch s(t_.write);
        inner_->SetLineStyle(v);
    }
    void SetWeight(std::int32_t v) override {
        Stopwatch s(t_.write);
        inner_->SetWeight(v);
    }
    void SetColorIndex(std::int16_t v) override {
        Stopwatch s(t_.write);
        inner_->SetColorIndex(v);
    }

private:
    AutoRef<IBorders> inner_;
    WorkbookTimes& t_;
};

class TimedRange : public IRange {
public:
    TimedRange(AutoRef<IRange> inner, WorkbookTimes& times) : inner_(std::move(inner)), t_(times) {}
    const AutoRef<IRange>& Inner() const { return inner_; }

    AutoRef<ILineCollection> Columns() override { return inner_->Columns(); }
    AutoRef<ILineCollection> Rows() override { return inner_->Rows(); }
    std::int32_t Row() override { return inner_->Row(); }
    std::int32_t Column() override { return inner_->Column(); }
    std::string Text() override { return inner_->Text(); }
    Variant Value() override { return inner_->Value(); }
    bool HasFormula() override { return inner_->HasFormula(); }
    void SetValue(const Variant& v) override {
        Stopwatch s(t_.write);
        inner_->SetValue(v);
    }
    void SetValue(const VariantArray& v) override {
        Stopwatch s(t_.write);
        inner_->SetValue(v);
    }
    void SetNumberFormat(const std::string& v) override {
        Stopwatch s(t_.write);
        inner_->SetNumberFormat(v);
    }
    AutoRef<IFont> Font() override { return std::make_shared<TimedFont>(inner_->Font(), t_); }
    void SetHorizontalAlignment(std::int32_t v) override {
        Stopwatch s(t_.write);
        inner_->SetHorizontalAlignment(v);
    }
    void SetVerticalAlignment(std::int32_t v) override {
        Stopwatch s(t_.write);
        inner_->SetVerticalAlignment(v);
    }
    void SetWrapText(bool v) override {
        Stopwatch s(t_.write);
        inner_->SetWrapText(v);
    }
    void SetColumnWidth(const Variant& v) override {
        Stopwatch s(t_.write);
        inner_->SetColumnWidth(v);
    }
    AutoRef<IBorders> Borders() override {
        return std::make_shared<TimedBorders>(inner_->Borders(), t_);
    }

private:
    AutoRef<IRange> inner_;
    WorkbookTimes& t_;
};

AutoRef<IRange> Unwrap(const AutoRef<IRange>& range) {
    const auto* timed = dynamic_cast<const TimedRange*>(range.Get());
    return timed != nullptr ? timed->Inner() : range;
}

class TimedWorksheet : public IWorksheet {
public:
    TimedWorksheet(AutoRef<IWorksheet> inner, WorkbookTimes& times)
        : inner_(std::move(inner)), t_(times) {}
    const AutoRef<IWorksheet>& Inner() const { return inner_; }

    std::string Name() override { return inner_->Name(); }
    void SetName(const std::string& v) override { inner_->SetName(v); }
    AutoRef<IRange> UsedRange() override { return Wrap(inner_->UsedRange()); }
    // Cell references are made to be written, so making them counts as writing.
    AutoRef<IRange> Cells(std::int32_t row, std::int32_t column) override {
        Stopwatch s(t_.write);
        return Wrap(inner_->Cells(row, column));
    }
    AutoRef<IRange> Range(const AutoRef<IRange>& a, const AutoRef<IRange>& b) override {
        Stopwatch s(t_.write);
        return Wrap(inner_->Range(Unwrap(a), Unwrap(b)));
    }
    AutoRef<IRange> Columns(std::int32_t column) override {
        Stopwatch s(t_.write);
        return Wrap(inner_->Columns(column));
    }
    std::int32_t Visible() override { return inner_->Visible(); }
    std::int32_t Type() override { return inner_->Type(); }
    bool HasValues() override { return inner_->HasValues(); }
    bool HasObjects() override { return inner_->HasObjects(); }

private:
    AutoRef<IRange> Wrap(AutoRef<IRange> range) {
        return std::make_shared<TimedRange>(std::move(range), t_);
    }
    AutoRef<IWorksheet> inner_;
    WorkbookTimes& t_;
};

AutoRef<IWorksheet> WrapSheet(AutoRef<IWorksheet> sheet, WorkbookTimes& times) {
    return std::make_shared<TimedWorksheet>(std::move(sheet), times);
}

class TimedSheets : public ISheets {
public:
    TimedSheets(AutoRef<ISheets> inner, WorkbookTimes& times)
        : inner_(std::move(inner)), t_(times) {}
    std::int32_t Count() override { return inner_->Count(); }
    AutoRef<IWorksheet> Add() override { return WrapSheet(inner_->Add(), t_); }
    AutoRef<IWorksheet> Add(const AutoRef<IWorksheet>& after) override {
        const auto* timed = dynamic_cast<const TimedWorksheet*>(after.Get());
        return WrapSheet(inner_->Add(timed != nullptr ? timed->Inner() : after), t_);
    }

private:
    AutoRef<ISheets> inner_;
    WorkbookTimes& t_;
};

class TimedWorkbook : public IWorkbook {
public:
    TimedWorkbook(AutoRef<IWorkbook> inner, WorkbookTimes& times)
        : inner_(std::move(inner)), t_(times) {}
    AutoRef<ISheets> Sheets() override {
        return std::make_shared<TimedSheets>(inner_->Sheets(), t_);
    }
    AutoRef<IWorksheet> Sheets(std::int32_t index) override {
        return WrapSheet(inner_->Sheets(index), t_);
    }
    void Save() override {
        Stopwatch s(t_.save);
        inner_->Save();
    }
    void SaveAs(const std::string& filename) override {
        Stopwatch s(t_.save);
        inner_->SaveAs(filename);
    }

private:
    AutoRef<IWorkbook> inner_;
    WorkbookTimes& t_;
};

class TimedWorkbooks : public IWorkbooks {
public:
    TimedWorkbooks(AutoRef<IWorkbooks> inner, WorkbookTimes& times)
        : inner_(std::move(inner)), t_(times) {}
    AutoRef<IWorkbook> Add() override {
        Stopwatch s(t_.open);
        return std::make_shared<TimedWorkbook>(inner_->Add(), t_);
    }
    AutoRef<IWorkbook> Open(const std::string& filename) override {
        Stopwatch s(t_.open);
        return std::make_shared<TimedWorkbook>(inner_->Open(filename), t_);
    }

private:
    AutoRef<IWorkbooks> inner_;
    WorkbookTimes& t_;
};

class TimedApplication : public IApplication,
                         public std::enable_shared_from_this<TimedApplication> {
public:
    explicit TimedApplication(WorkbookTimes& times)
        : inner_(CreateNativeApplication()), t_(times) {}
    AutoRef<IApplication> Application() override {
        inner_->Application();
        return AutoRef<IApplication>(shared_from_this());
    }
    void SetEnableEvents(bool v) override { inner_->SetEnableEvents(v); }
    void SetVisible(bool v) override { inner_->SetVisible(v); }
    void Quit() override { inner_->Quit(); }
    AutoRef<IWorkbooks> Workbooks() override {
        return std::make_shared<TimedWorkbooks>(inner_->Workbooks(), t_);
    }

private:
    AutoRef<NativeApplication> inner_;
    WorkbookTimes& t_;
};

} // namespace

TimedServer::TimedServer(WorkbookTimes& times) {
    RegisterProgId(kTimedProgId, [&times]() -> AutoRef<IApplication> {
        return AutoRef<IApplication>(std::make_shared<TimedApplication>(times));
    });
}

TimedServer::~TimedServer() {
    UnregisterProgId(kTimedProgId);
}

} // namespace belvora::bench
