/*
 * Connects the script engine, the macro windows and the phone-window recorder through callbacks,
 * so the plan window can open the editor and the recordings window without naming their classes.
 * One call installs everything; the engine hooks, the window openers and the naming dialog then
 * run later, when their owners invoke them.
 */
#include "macro/macro_openers.h"

#include "core/lua_engine.h"
#include "account/main_window_opener.h"
#include "core/macro_host.h"
#include "macro/macro_plan_form.h"
#include "macro/macro_records.h"
#include "macro/phone_bindings.h"
#include "macro/plan_create_form.h"
#include "macro/record_forms.h"
#include "phone_window/pad_recorder.h"
#include "main_window/main_form.h"

namespace macro {

void register_macro_openers() {
  set_macro_host(
      [](LuaEngine& engine, HWND mainWindow) {
        // Both lists are filled from the database before the phone library and the phone bindings
        // are registered with the engine's state.
        reload_macro_data(true, true);
        register_phone_library(engine.state());
        LuaPhoneRegistry::GetInstance().RegisterBindings(engine.state(), mainWindow);
        MainForm::SetScriptPhoneInvalidator(
            [](const std::string& code) { LuaPhoneRegistry::GetInstance().InvalidatePhone(code); });
      },
      [] { LuaPhoneRegistry::GetInstance().Close(); });
  account::set_form_opener(MacroPlanForm::kClassName, [](HWND owner) { MacroPlanForm::Open(owner); });
  // The plan is null when the create button asks for the editor, and the row's own plan when its
  // edit button does.
  MacroPlanForm::SetEditorOpener([](MacroPlanForm* form, std::shared_ptr<MacroPlanInfo> plan) {
    MacroPlanCreateForm::Open(form->GetHWND(), form, form->mainWindow(), std::move(plan));
  });
  MacroPlanForm::SetRecordsOpener(
      [](MacroPlanForm* form) { MacroPlanRecordForm::Open(form->GetHWND(), form, form->mainWindow()); });
  MacroPlanCreateForm::SetRecordingsOpener(
      [](HWND owner, MacroPlanForm* planForm, HWND mainWindow, std::shared_ptr<PlanRecordsLink> link) {
        MacroPlanRecordForm::Open(owner, planForm, mainWindow, std::move(link));
      });
  // A finished recording is named over its phone window and reported to the recordings window
  // that asked for it.
  pad_record::set_naming_dialog_opener([](HWND owner, HWND parent, const RecordPlanInfo& record) {
    RenameRecordPlanForm::Open(parent, owner, record, -1);
  });
}

}  // namespace macro
