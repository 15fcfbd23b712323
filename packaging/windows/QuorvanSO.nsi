; The Windows installer of QuorvanSO: QuorvanSO-<version>-setup.exe.
;
; It installs the 32-bit QuorvanSO.dll for 32-bit POS applications and, on
; 64-bit Windows, the 64-bit one too, each registered with the regsvr32 of
; its bitness; ScannerSetup and quorvan-setup (of the system's bitness), a
; start-menu entry for ScannerSetup, and an uninstaller listed in Add/Remove
; Programs. packaging/windows/build-installer.sh makes it from the 32-bit and
; the 64-bit build; the same script makes a 64-bit installer (for 64-bit
; Windows only) with TARGET_AMD64.
;
; Defines (makensis -D...):
;   VERSION        the product's version, four numbers (CMake's project(VERSION))
;   STAGE32        the 32-bit build installed into a folder (cmake --install --strip)
;   STAGE64        the 64-bit build, the same way
;   OUTFILE        the installer to write
;   TARGET_AMD64   make the 64-bit installer
;   TEST_NOT_ADMIN (tests only) behave as for a user without administrator rights
;
; The installer's command line:
;   /S                         silent, for roll-outs to many tills
;   /SCANNER=<name> /PORT=<n>  also write the scanner entry <name> on COM<n>
;                              through quorvan-setup, as the setup tool does
;                              (in both registry views on 64-bit Windows)
;   /D=<folder>                the installation folder (last on the line)
; Exit codes: 0 installed; 2 a wrong command line or the installation was
; cancelled; 4 installed, but a DLL did not register or the scanner entry was
; not written (the reason is in the details and, without /S, a message);
; 32 refused, nothing changed: an installed QuorvanSO.dll could not be set
; aside (renamed), e.g. a program holds it open without allowing that; 740
; refused: not an administrator.
;
; The uninstaller's command line (uninstall.exe, also in Add/Remove Programs):
;   /S              silent
;   /REMOVECONFIG   also remove the device entries of the Quorvan service
;                   objects and the service-wide settings; without it they stay
;                   for a later installation
;
; Upgrading: an installation over an earlier one goes into the same folder;
; the earlier version's uninstaller runs first (keeping the configuration), so
; device entries and service-wide settings survive every upgrade.
;
; A POS application may have QuorvanSO.dll loaded during an upgrade (the DLL
; stays loaded for the life of a process that opened a device). Windows
; refuses to overwrite or delete a loaded DLL but allows renaming it, so
; before anything else the installer renames each installed QuorvanSO.dll to
; QuorvanSO.dll.<n>.old beside it; the earlier uninstaller then finds no DLL
; to unregister or delete, the new DLL goes to the registered path, and the
; renamed one is deleted at once or, while a program has it loaded, at the
; next restart. A running program keeps the file it loaded; the next start
; gets the new one. No pending deletion names a registered path.

Unicode true
; LogicLib's ${If} leaves labels unused wherever a branch has no ${Else}.
!pragma warning disable 6012
!ifdef TARGET_AMD64
    Target amd64-unicode
!endif

!ifndef VERSION | STAGE32 | STAGE64 | OUTFILE
    !error "makensis -DVERSION=... -DSTAGE32=... -DSTAGE64=... -DOUTFILE=... QuorvanSO.nsi"
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh

!define PRODUCT "QuorvanSO"
!define COMPANY "Quorvan Instruments Inc."
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvanSO"
!define OPOS_KEY "SOFTWARE\OLEforRetail"
!define MENU_FOLDER "$SMPROGRAMS\Quorvan"
; ERROR_ELEVATION_REQUIRED
!define EXIT_NOT_ADMIN 740
!define EXIT_BAD_COMMAND_LINE 2
!define EXIT_INCOMPLETE 4
; ERROR_SHARING_VIOLATION
!define EXIT_IN_USE 32

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
BrandingText "${COMPANY}"

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 ${COMPANY}"

Var ScannerName
Var ScannerPort
Var Problems      ; what went wrong in an installation that went on
Var Upgrading     ; "1" when an earlier installation is in $INSTDIR
Var RemoveConfig  ; uninstaller: "1" with /REMOVECONFIG
Var Runs32Bit     ; "1" when this system runs 32-bit programs
Var LoadedAside   ; not "" when a set-aside DLL is deleted only at the restart

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFolderWhenUpgrading
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; ---------------------------------------------------------------- helpers

; Administrators only: the DLLs are registered for the whole machine and the
; device entries live under HKEY_LOCAL_MACHINE.
!macro RefuseWithoutAdministrator
    UserInfo::GetAccountType
    Pop $0
    !ifdef TEST_NOT_ADMIN
        StrCpy $0 "User"
    !endif
    ${If} $0 != "Admin"
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} can only be installed and removed by an administrator.$\r$\n$\r$\nStart the program again as an administrator (for a silent installation, from an elevated command prompt)." /SD IDOK
        SetErrorLevel ${EXIT_NOT_ADMIN}
        Quit
    ${EndIf}
!macroend

; The Add/Remove Programs entry and the device entries of a 64-bit Windows are
; in its 64-bit registry view.
!macro UseNativeRegistryView
    ${If} ${RunningX64}
        SetRegView 64
    ${EndIf}
!macroend

; RunRegsvr32 <32|64> <arguments>: runs the regsvr32 of that bitness; $0 is
; its exit code, or "none" when it could not be started (a system without
; 32-bit programs).
!macro RunRegsvr32 BITS ARGUMENTS
    ClearErrors
    !if ${BITS} == 32
        ${If} ${RunningX64}
            ExecWait '"$WINDIR\SysWOW64\regsvr32.exe" ${ARGUMENTS}' $0
        ${Else}
            ExecWait '"$WINDIR\System32\regsvr32.exe" ${ARGUMENTS}' $0
        ${EndIf}
    !else
        ; A 32-bit installer sees SysWOW64 as System32 unless it says otherwise.
        ${DisableX64FSRedirection}
        ExecWait '"$WINDIR\System32\regsvr32.exe" ${ARGUMENTS}' $0
        ${EnableX64FSRedirection}
    !endif
    ${If} ${Errors}
        StrCpy $0 "none"
    ${EndIf}
!macroend

; RenameAside <file>: renames it to <file>.<n>.old, the first such name that
; is free; $R9 is the new name, "" when there was no file, "error" when the
; rename failed. (A rename is what Windows allows for a loaded DLL.)
!macro RenameAside FILE
    StrCpy $R9 ""
    ${If} ${FileExists} "${FILE}"
        StrCpy $R8 1
        ${While} ${FileExists} "${FILE}.$R8.old"
            IntOp $R8 $R8 + 1
        ${EndWhile}
        ClearErrors
        Rename "${FILE}" "${FILE}.$R8.old"
        ${If} ${Errors}
            StrCpy $R9 "error"
        ${Else}
            StrCpy $R9 "${FILE}.$R8.old"
        ${EndIf}
    ${EndIf}
!macroend

; DeleteAside <file>: deletes a renamed DLL, or, when a program has it loaded,
; schedules its deletion for the next restart; $R9 is "later" then.
!macro DeleteAside FILE
    StrCpy $R9 ""
    Delete /REBOOTOK "${FILE}"
    ${If} ${FileExists} "${FILE}"
        StrCpy $R9 "later"
    ${EndIf}
!macroend

; ---------------------------------------------------------------- installer

; Whether this system runs 32-bit programs. The 32-bit installer is one; the
; 64-bit one starts the 32-bit quorvan-setup.exe, which prints its usage. A
; 64-bit system without them (Windows Server without WoW64, or Wine on a
; kernel without 32-bit support) gets the 32-bit DLL installed but not
; registered: no 32-bit POS application can run there to use it.
Function CheckThirtyTwoBitPrograms
    !ifdef TARGET_AMD64
        InitPluginsDir
        SetOutPath "$PLUGINSDIR\x86"
        File "${STAGE32}\quorvan-setup.exe"
        nsExec::Exec '"$PLUGINSDIR\x86\quorvan-setup.exe"'
        Pop $0
        ${If} $0 == "error"
            StrCpy $Runs32Bit ""
        ${Else}
            StrCpy $Runs32Bit "1"
        ${EndIf}
        Delete "$PLUGINSDIR\x86\quorvan-setup.exe"
    !else
        StrCpy $Runs32Bit "1"
    !endif
FunctionEnd

Function .onInit
    !insertmacro RefuseWithoutAdministrator
    !ifdef TARGET_AMD64
        ${IfNot} ${RunningX64}
            MessageBox MB_OK|MB_ICONSTOP "This installer is for 64-bit Windows; use the 32-bit one." /SD IDOK
            SetErrorLevel ${EXIT_BAD_COMMAND_LINE}
            Quit
        ${EndIf}
    !endif
    !insertmacro UseNativeRegistryView

    ; /SCANNER=<name> /PORT=<n>: both or neither; the name as the setup tool
    ; takes it (quorvan-setup checks it again), the port 1 to 127.
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/SCANNER=" $ScannerName
    ${GetOptions} $R0 "/PORT=" $ScannerPort
    ${If} $ScannerName != ""
    ${OrIf} $ScannerPort != ""
        StrCpy $R1 ""
        ${If} $ScannerName == ""
        ${OrIf} $ScannerPort == ""
            StrCpy $R1 "/SCANNER=<name> and /PORT=<number> go together."
        ${Else}
            IntOp $R2 $ScannerPort + 0
            ${If} "$R2" != "$ScannerPort"
            ${OrIf} $R2 < 1
            ${OrIf} $R2 > 127
                StrCpy $R1 "/PORT=$ScannerPort is not a COM port number from 1 to 127."
            ${EndIf}
            ; The name goes to quorvan-setup inside double quotes.
            StrLen $R3 $ScannerName
            StrCpy $R4 0
            ${While} $R4 < $R3
                StrCpy $R5 $ScannerName 1 $R4
                ${If} $R5 == '"'
                    StrCpy $R1 "A scanner name may not contain a double quote."
                ${EndIf}
                IntOp $R4 $R4 + 1
            ${EndWhile}
        ${EndIf}
        ${If} $R1 != ""
            MessageBox MB_OK|MB_ICONSTOP "$R1" /SD IDOK
            SetErrorLevel ${EXIT_BAD_COMMAND_LINE}
            Quit
        ${EndIf}
    ${EndIf}

    ; An earlier installation is upgraded where it is.
    StrCpy $Upgrading ""
    ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R0 != ""
    ${AndIf} ${FileExists} "$R0\uninstall.exe"
        StrCpy $INSTDIR $R0
        StrCpy $Upgrading "1"
    ${ElseIf} $INSTDIR == ""
        ${If} ${RunningX64}
            StrCpy $INSTDIR "$PROGRAMFILES64\Quorvan\QuorvanSO"
        ${Else}
            StrCpy $INSTDIR "$PROGRAMFILES\Quorvan\QuorvanSO"
        ${EndIf}
    ${EndIf}
FunctionEnd

Function SkipFolderWhenUpgrading
    ${If} $Upgrading == "1"
        Abort
    ${EndIf}
FunctionEnd

Section "QuorvanSO" SectionMain
    SectionIn RO
    StrCpy $Problems ""

    ; The installed DLLs are set aside before anything changes (see
    ; "Upgrading" above); when one cannot be, the other is put back and the
    ; installation ends as it found the system.
    !insertmacro RenameAside "$INSTDIR\x64\QuorvanSO.dll"
    StrCpy $R6 $R9
    StrCpy $R7 ""
    ${If} $R6 != "error"
        !insertmacro RenameAside "$INSTDIR\x86\QuorvanSO.dll"
        StrCpy $R7 $R9
    ${EndIf}
    ${If} $R6 == "error"
    ${OrIf} $R7 == "error"
        ${If} $R6 != ""
        ${AndIf} $R6 != "error"
            Rename "$R6" "$INSTDIR\x64\QuorvanSO.dll"
        ${EndIf}
        MessageBox MB_OK|MB_ICONSTOP "The installed QuorvanSO.dll in $INSTDIR cannot be replaced: a program holds it open.$\r$\n$\r$\nNothing was changed. Close the POS application (or restart the computer) and run the installation again." /SD IDOK
        SetErrorLevel ${EXIT_IN_USE}
        Quit
    ${EndIf}
    StrCpy $LoadedAside ""
    ${If} $R6 != ""
        !insertmacro DeleteAside "$R6"
        StrCpy $LoadedAside "$LoadedAside$R9"
    ${EndIf}
    ${If} $R7 != ""
        !insertmacro DeleteAside "$R7"
        StrCpy $LoadedAside "$LoadedAside$R9"
    ${EndIf}
    ${If} $LoadedAside != ""
        DetailPrint "A running program has the earlier QuorvanSO.dll loaded: it goes on with it until it ends; the file is deleted at the next restart."
    ${EndIf}

    ${If} $Upgrading == "1"
        ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
        DetailPrint "Upgrading ${PRODUCT} $R0 in $INSTDIR"
        ; The earlier uninstaller in place (_?=): it waits, unregisters and
        ; removes the earlier files, and keeps the configuration.
        ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR' $0
        Delete "$INSTDIR\uninstall.exe"
    ${EndIf}

    SetOutPath "$INSTDIR\x86"
    File "${STAGE32}\QuorvanSO.dll"
    ${If} ${RunningX64}
        SetOutPath "$INSTDIR\x64"
        File "${STAGE64}\QuorvanSO.dll"
    ${EndIf}

    ; The setup tools of the system's bitness (both write the registry view
    ; that the 32-bit service object reads unless told otherwise).
    SetOutPath "$INSTDIR"
    !ifdef TARGET_AMD64
        File "${STAGE64}\ScannerSetup.exe"
        File "${STAGE64}\quorvan-setup.exe"
    !else
        ${If} ${RunningX64}
            File "${STAGE64}\ScannerSetup.exe"
            File "${STAGE64}\quorvan-setup.exe"
        ${Else}
            File "${STAGE32}\ScannerSetup.exe"
            File "${STAGE32}\quorvan-setup.exe"
        ${EndIf}
    !endif
    File "${STAGE32}\ScannerSetup.ico"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; Registration: each DLL by the regsvr32 of its bitness.
    Call CheckThirtyTwoBitPrograms
    ${If} $Runs32Bit == "1"
        DetailPrint "Registering the 32-bit QuorvanSO.dll"
        !insertmacro RunRegsvr32 32 '/s "$INSTDIR\x86\QuorvanSO.dll"'
        ${If} $0 != 0
            StrCpy $Problems "$ProblemsThe 32-bit QuorvanSO.dll did not register (regsvr32: $0).$\r$\n"
        ${EndIf}
    ${Else}
        DetailPrint "The 32-bit QuorvanSO.dll is not registered: this system does not run 32-bit programs."
    ${EndIf}
    ${If} ${RunningX64}
        DetailPrint "Registering the 64-bit QuorvanSO.dll"
        !insertmacro RunRegsvr32 64 '/s "$INSTDIR\x64\QuorvanSO.dll"'
        ${If} $0 != 0
            StrCpy $Problems "$ProblemsThe 64-bit QuorvanSO.dll did not register (regsvr32: $0).$\r$\n"
        ${EndIf}
    ${EndIf}

    SetShellVarContext all
    CreateDirectory "${MENU_FOLDER}"
    CreateShortcut "${MENU_FOLDER}\ScannerSetup.lnk" "$INSTDIR\ScannerSetup.exe" "" \
        "$INSTDIR\ScannerSetup.ico"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} OPOS service objects"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ScannerSetup.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

    ; The first scanner entry, when asked for: into the view of the 32-bit
    ; service object and, on 64-bit Windows, into the 64-bit one too, so POS
    ; applications of either bitness find it.
    ${If} $ScannerName != ""
        DetailPrint "Writing the scanner entry $ScannerName on COM$ScannerPort"
        nsExec::ExecToLog '"$INSTDIR\quorvan-setup.exe" add "$ScannerName" --port $ScannerPort'
        Pop $0
        ${If} $0 != 0
            StrCpy $Problems "$ProblemsThe scanner entry $ScannerName was not written (quorvan-setup: $0).$\r$\n"
        ${ElseIf} ${RunningX64}
            nsExec::ExecToLog '"$INSTDIR\quorvan-setup.exe" --registry-view 64 add "$ScannerName" --port $ScannerPort'
            Pop $0
            ${If} $0 != 0
                StrCpy $Problems "$ProblemsThe scanner entry $ScannerName was not written into the 64-bit view (quorvan-setup: $0).$\r$\n"
            ${EndIf}
        ${EndIf}
    ${EndIf}

    ${If} $Problems != ""
        DetailPrint "$Problems"
        MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} is installed, but:$\r$\n$Problems" /SD IDOK
        SetErrorLevel ${EXIT_INCOMPLETE}
    ${ElseIf} $LoadedAside != ""
        MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} ${VERSION} is installed.$\r$\n$\r$\nA running POS application still uses the earlier version until it ends; its next start uses this one. No restart is needed now: the earlier file is deleted at the next one." /SD IDOK
    ${EndIf}
    ; Set by a deletion scheduled above; nothing needs a restart now.
    SetRebootFlag false
SectionEnd

; ---------------------------------------------------------------- uninstaller

Function un.onInit
    !insertmacro RefuseWithoutAdministrator
    !insertmacro UseNativeRegistryView
    StrCpy $RemoveConfig ""
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/REMOVECONFIG" $R1
    ${IfNot} ${Errors}
        StrCpy $RemoveConfig "1"
    ${EndIf}
FunctionEnd

; RemoveEntriesOf <class>: deletes the device entries under ServiceOPOS\<class>
; whose ProgID is one of ours; other makers' entries stay.
!macro RemoveEntriesOf CLASS
    StrCpy $R1 0
    ${Do}
        EnumRegKey $R2 HKLM "${OPOS_KEY}\ServiceOPOS\${CLASS}" $R1
        ${If} $R2 == ""
            ${Break}
        ${EndIf}
        ReadRegStr $R3 HKLM "${OPOS_KEY}\ServiceOPOS\${CLASS}\$R2" ""
        ${If} $R3 == "Quorvan.Opos.Scanner"
        ${OrIf} $R3 == "Quorvan.Opos.Scanner.1"
        ${OrIf} $R3 == "Belvarin.OPOS.Scale"
        ${OrIf} $R3 == "Belvarin.OPOS.Scale.1"
            DetailPrint "Removing the device entry ${CLASS}\$R2"
            DeleteRegKey HKLM "${OPOS_KEY}\ServiceOPOS\${CLASS}\$R2"
        ${Else}
            IntOp $R1 $R1 + 1
        ${EndIf}
    ${Loop}
    DeleteRegKey /ifempty /ifnovalues HKLM "${OPOS_KEY}\ServiceOPOS\${CLASS}"
!macroend

; The configuration of the current registry view.
Function un.RemoveConfigurationOfView
    !insertmacro RemoveEntriesOf "Scanner"
    !insertmacro RemoveEntriesOf "Scale"
    DeleteRegKey HKLM "${OPOS_KEY}\ServiceInfo\quorvan"
    ; The OPOS keys themselves only when nothing else is in them.
    DeleteRegKey /ifempty /ifnovalues HKLM "${OPOS_KEY}\ServiceOPOS"
    DeleteRegKey /ifempty /ifnovalues HKLM "${OPOS_KEY}\ServiceInfo"
    DeleteRegKey /ifempty /ifnovalues HKLM "${OPOS_KEY}"
FunctionEnd

Section "Uninstall"
    ; Unregistering first, while the DLLs are there.
    ${If} ${FileExists} "$INSTDIR\x64\QuorvanSO.dll"
        DetailPrint "Unregistering the 64-bit QuorvanSO.dll"
        !insertmacro RunRegsvr32 64 '/u /s "$INSTDIR\x64\QuorvanSO.dll"'
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\x86\QuorvanSO.dll"
        DetailPrint "Unregistering the 32-bit QuorvanSO.dll"
        !insertmacro RunRegsvr32 32 '/u /s "$INSTDIR\x86\QuorvanSO.dll"'
    ${EndIf}

    ; A DLL that a program has loaded cannot be deleted until the program
    ; ends: it is renamed, and the renamed file's deletion is what waits for
    ; the restart, so a later installation into this folder is not deleted
    ; with it. Earlier upgrades' renamed files go too.
    ; One that cannot be renamed is deleted under its name (now unregistered).
    !insertmacro RenameAside "$INSTDIR\x64\QuorvanSO.dll"
    ${If} $R9 == "error"
        Delete /REBOOTOK "$INSTDIR\x64\QuorvanSO.dll"
    ${EndIf}
    !insertmacro RenameAside "$INSTDIR\x86\QuorvanSO.dll"
    ${If} $R9 == "error"
        Delete /REBOOTOK "$INSTDIR\x86\QuorvanSO.dll"
    ${EndIf}
    Delete /REBOOTOK "$INSTDIR\x64\QuorvanSO.dll.*.old"
    Delete /REBOOTOK "$INSTDIR\x86\QuorvanSO.dll.*.old"
    Delete "$INSTDIR\ScannerSetup.exe"
    Delete "$INSTDIR\ScannerSetup.ico"
    Delete "$INSTDIR\quorvan-setup.exe"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR\x64"
    RMDir "$INSTDIR\x86"
    RMDir "$INSTDIR"
    ; The company folder when nothing else of ours is in it.
    ${GetParent} "$INSTDIR" $R0
    RMDir "$R0"

    SetShellVarContext all
    Delete "${MENU_FOLDER}\ScannerSetup.lnk"
    RMDir "${MENU_FOLDER}"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"

    ${If} $RemoveConfig == "1"
        DetailPrint "Removing the device entries and the service-wide settings"
        Call un.RemoveConfigurationOfView
        ${If} ${RunningX64}
            SetRegView 32
            Call un.RemoveConfigurationOfView
            SetRegView 64
        ${EndIf}
    ${Else}
        DetailPrint "The device entries and the service-wide settings are kept (uninstall.exe /REMOVECONFIG removes them)."
    ${EndIf}
SectionEnd
