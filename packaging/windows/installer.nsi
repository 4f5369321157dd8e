; The Windows installer of Movra Manager (built by scripts/build-windows.sh):
;   makensis -INPUTCHARSET UTF8 -DVERSION=2.0.0 -DSTAGE=<folder with movra.exe> -DSIZE_KB=<size>
;            -DOUTFILE=<setup.exe> installer.nsi
; Installs into Program Files with a Start-menu entry, an uninstaller and, when ticked (the
; default), a per-user Run entry that starts the program hidden in the tray at log-on.
; An upgrade keeps the user's data folder (%APPDATA%\Movra Manager) and the token in the
; credential store; the uninstaller removes them only when the user asks it to.
;
; Command line: setup.exe [/S] [/D=folder]; uninstall.exe [/S] [/REMOVEDATA]
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Movra Manager"
; The main window's title, as the program sets it: how a running copy is found.
!define WINDOW_TITLE "سارویک | مدیریت حضور و غیاب"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The program's generic credential for the organisation token.
!define TOKEN_CREDENTIAL "Movra Manager/server.token"

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION}"
BrandingText "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "Software\${PRODUCT}" "InstallDir"
RequestExecutionLevel admin
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "Sarvik"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "LegalCopyright" "Sarvik"

!define MUI_ICON "${STAGE}\favicon.ico"
!define MUI_UNICON "${STAGE}\favicon.ico"
!define MUI_ABORTWARNING

!define MUI_LICENSEPAGE_TEXT_TOP "این برنامه نرم‌افزار آزاد است. مجوز همهٔ اجزای آن در پوشهٔ licenses در محل نصب قرار می‌گیرد."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM " "
!define MUI_COMPONENTSPAGE_NODESC
; The program started from the finish page runs as the user who logged in, not as the
; elevated installer (its data folder and credential are that user's).
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "اجرای ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION RunAsLoggedOnUser
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\licenses"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "نمایش مجوزها"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\licenses\README.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Farsi"

Var running

; Sets running to 1 while a copy of this user runs: its window exists, or its single-instance
; lock is held (a held lock cannot be opened for writing; a copy started hidden in the tray may
; have no window yet). A stale lock, left by a crash, opens and counts for nothing.
!macro FIND_RUNNING
    StrCpy $running 0
    FindWindow $0 "" "${WINDOW_TITLE}"
    ${If} $0 <> 0
        StrCpy $running 1
    ${Else}
        SetShellVarContext current
        ${If} ${FileExists} "$APPDATA\${PRODUCT}\application.lock"
            ClearErrors
            FileOpen $1 "$APPDATA\${PRODUCT}\application.lock" a
            ${If} ${Errors}
                StrCpy $running 1
            ${Else}
                FileClose $1
            ${EndIf}
        ${EndIf}
        SetShellVarContext all
    ${EndIf}
!macroend

; A running copy holds its files: ask it to quit (movra.exe --quit runs its ordered quit and
; waits for it), then ask the user while one still runs. Run only when a copy runs, so that a
; program without --quit (an older version) only shows its window instead of starting anew.
!macro CLOSE_RUNNING_COPY un
Function ${un}CloseRunningCopy
    !insertmacro FIND_RUNNING
    ${If} $running = 1
    ${AndIf} ${FileExists} "$INSTDIR\movra.exe"
        DetailPrint "${PRODUCT} is running: asking it to quit"
        ExecWait '"$INSTDIR\movra.exe" --quit'
    ${EndIf}
    ${Do}
        !insertmacro FIND_RUNNING
        ${If} $running = 0
            ${Break}
        ${EndIf}
        Sleep 500
        !insertmacro FIND_RUNNING
        ${If} $running = 0
            ${Break}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "${PRODUCT} هنوز در حال اجراست. آن را از منوی آیکن کنار ساعت با «خروج» ببندید و سپس «تلاش مجدد» را بزنید." \
            /SD IDCANCEL IDRETRY retry
        SetErrorLevel 2
        Quit
        retry:
    ${Loop}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_COPY ""
!insertmacro CLOSE_RUNNING_COPY "un."

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

; explorer.exe starts the program in the logged-on user's own, unelevated session.
Function RunAsLoggedOnUser
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\movra.exe"'
FunctionEnd

Section "${PRODUCT}" SecProgram
    SectionIn RO
    Call CloseRunningCopy
    SetOutPath "$INSTDIR"
    ; An upgrade replaces the program's own files only; files older versions shipped and this
    ; one does not go.
    Delete "$INSTDIR\styles\qwindowsvistastyle.dll"
    RMDir "$INSTDIR\styles"
    Delete "$INSTDIR\imageformats\qjpeg.dll"
    Delete "$INSTDIR\imageformats\qgif.dll"
    File /r "${STAGE}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\movra.exe" "" "$INSTDIR\movra.exe" 0 \
        SW_SHOWNORMAL "" "${WINDOW_TITLE}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"

    WriteRegStr HKLM "Software\${PRODUCT}" "InstallDir" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Sarvik"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\movra.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Per user, as the program's own setting on the sync page: the user who installs.
Section "اجرا همراه با ورود به ویندوز" SecAutostart
    WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\movra.exe" --tray'
SectionEnd

Section "-autostart off" SecAutostartOff
    ; Unticked on an upgrade: the entry an earlier install wrote goes too.
    ${IfNot} ${SectionIsSelected} ${SecAutostart}
        DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
    ${EndIf}
SectionEnd

Section "Uninstall"
    Call un.CloseRunningCopy
    ; Only what the installer put here; the data folder under %APPDATA% stays unless asked.
    Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
    Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
    RMDir "$SMPROGRAMS\${PRODUCT}"

    Delete "$INSTDIR\movra.exe"
    Delete "$INSTDIR\*.dll"
    Delete "$INSTDIR\*.svg"
    Delete "$INSTDIR\favicon.ico"
    Delete "$INSTDIR\Sarvik_FA.webp"
    Delete "$INSTDIR\qt.conf"
    RMDir /r "$INSTDIR\Fonts"
    RMDir /r "$INSTDIR\platforms"
    RMDir /r "$INSTDIR\styles"
    RMDir /r "$INSTDIR\imageformats"
    RMDir /r "$INSTDIR\iconengines"
    RMDir /r "$INSTDIR\translations"
    RMDir /r "$INSTDIR\licenses"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "Software\${PRODUCT}"

    ; The data folder and the token are the user's: kept unless the user says otherwise.
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/REMOVEDATA" $R1
    ${If} ${Errors}
        MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
            "پوشهٔ داده‌های برنامه (تنظیمات، دستگاه‌ها و سوابق) و توکن ذخیره‌شده هم حذف شوند؟$\r$\n$\r$\nبرای نگه داشتن آن‌ها برای نصب بعدی «خیر» را بزنید." \
            /SD IDNO IDNO keep
    ${EndIf}
    SetShellVarContext current
    RMDir /r "$APPDATA\${PRODUCT}"
    ; CRED_TYPE_GENERIC = 1
    System::Call 'advapi32::CredDeleteW(w "${TOKEN_CREDENTIAL}", i 1, i 0) i .r0'
    SetShellVarContext all
    keep:
SectionEnd
