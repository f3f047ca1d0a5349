; The Windows installer: NorvaneSetup-<version>.exe puts Norvane, with the Scratch templates beside
; it (the Scratch 2 one and the Scratch 3 one for TurboWarp) and the browser policy files for an
; administrator, either in Program Files for everyone (which needs an administrator) or in the
; user's own programs folder just for them (which needs no rights beyond the user's); adds a
; Start-menu shortcut that starts it in that folder (where "Launch Scratch" finds the template)
; and an uninstaller listed in Apps & features, for everyone or for that user.
;   NorvaneSetup.exe /S                  silently, for everyone (as an administrator)
;   NorvaneSetup.exe /S /CurrentUser     silently, just for the user running it
; makensis -DVERSION=... -DOUTFILE=... -DProgram=... -DTemplate=... -DTemplateSb3=... -DAppIcon=...
;          -DDeviceIcon=... -DChromePolicy=... -DEdgePolicy=... norvane_setup.nsi
; The files' names are those norvane.wxs gives them: app/CMakeLists.txt lists them once for both.
; A 64-bit installer, as the program is: it needs no 32-bit layer to run (nor does Wine).
Target amd64-unicode
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Norvane"
; Where the MSI package notes that it installed Norvane for everyone, in the same folder.
!define MSI_MARK_KEY "Software\Norvane"
; The user's own programs folder (FOLDERID_UserProgramFiles), %LOCALAPPDATA%\Programs.
!define USER_PROGRAM_FILES {5CD7AEE2-2219-4A67-B85D-6C9CE15660CB}

; An administrator may install for everyone or just for themselves; anyone else just for
; themselves, without being asked for an administrator's password. /AllUsers and /CurrentUser
; choose on the command line.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_FUNCTION InstallModeChosen
!define MULTIUSER_PAGE_CUSTOMFUNCTION_LEAVE InstallModePageLeft
!define MULTIUSER_INSTALLMODEPAGE_TEXT_ALLUSERS "Install for everyone using this computer"
!define MULTIUSER_INSTALLMODEPAGE_TEXT_CURRENTUSER "Install just for me"
; The uninstaller finds its own kind of install (un.onInit), which MultiUser.nsh cannot tell
; when both kinds are on one computer.
!define MULTIUSER_NOUNINSTALL
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh

Name "Norvane"
OutFile "${OUTFILE}"
ShowInstDetails show
ShowUninstDetails show
!define MUI_ICON "${AppIcon}"
!define MUI_UNICON "${AppIcon}"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "Norvane"
VIAddVersionKey "FileDescription" "Norvane setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026"

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The folder given with /D=, which stands whatever the kind of install.
Var ChosenFolder

Function .onInit
  SetRegView 64
  StrCpy $ChosenFolder $INSTDIR
  !insertmacro MULTIUSER_INIT
  ${If} ${Silent}
    Call RefuseBesideThePackage
  ${EndIf}
FunctionEnd

Function InstallModeChosen
  ${If} $ChosenFolder != ""
    StrCpy $INSTDIR $ChosenFolder
  ${ElseIf} $MultiUser.InstallMode == "AllUsers"
    StrCpy $INSTDIR "$PROGRAMFILES64\Norvane"
  ${Else}
    GetKnownFolderPath $INSTDIR ${USER_PROGRAM_FILES}
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs"
    ${EndIf}
    StrCpy $INSTDIR "$INSTDIR\Norvane"
  ${EndIf}
FunctionEnd

Function InstallModePageLeft
  Call RefuseBesideThePackage
FunctionEnd

; The MSI package and this setup, both for everyone, would share one folder and each take the
; other's files away when removed: one of them at a time. Just for one user is always possible.
Function RefuseBesideThePackage
  ${If} $MultiUser.InstallMode == "AllUsers"
    ReadRegStr $0 HKLM "${MSI_MARK_KEY}" "MsiProductCode"
    ${If} $0 != ""
      MessageBox MB_OK|MB_ICONSTOP "Norvane is already installed for everyone on this computer, \
        by its MSI package. Install it just for yourself, or remove that package first \
        (msiexec /x $0)." /SD IDOK
      SetErrorLevel 2
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Norvane"
  SetOutPath "$INSTDIR"
  File "/oname=norvane.exe" "${Program}"
  File "/oname=Zembrolitavance Template.sb2" "${Template}"
  File "/oname=Zembrolitavance Template.sb3" "${TemplateSb3}"
  File "/oname=norvane.ico" "${AppIcon}"
  File "/oname=device.ico" "${DeviceIcon}"
  File "/oname=chrome-allow-editors.reg" "${ChromePolicy}"
  File "/oname=edge-allow-editors.reg" "${EdgePolicy}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut's working folder is the output path set above: the one holding the template.
  ; $SMPROGRAMS and SHCTX are everyone's or the user's, as the kind of install chose.
  CreateShortCut "$SMPROGRAMS\Norvane.lnk" "$INSTDIR\norvane.exe" "" "$INSTDIR\norvane.ico" 0

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "Norvane"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "Norvane developers"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\norvane.ico"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The uninstaller takes away the install it belongs to, the one whose folder holds it: everyone's
; when Program Files' entry names this folder, else the user's, whatever else is installed.
Function un.onInit
  SetRegView 64
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 == $INSTDIR
    UserInfo::GetAccountType
    Pop $1
    ${If} $1 != "Admin"
      MessageBox MB_OK|MB_ICONSTOP "Norvane is installed for everyone on this computer: only an \
        administrator can remove it." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Norvane.lnk"
  Delete "$INSTDIR\norvane.exe"
  Delete "$INSTDIR\Zembrolitavance Template.sb2"
  Delete "$INSTDIR\Zembrolitavance Template.sb3"
  Delete "$INSTDIR\norvane.ico"
  Delete "$INSTDIR\device.ico"
  Delete "$INSTDIR\chrome-allow-editors.reg"
  Delete "$INSTDIR\edge-allow-editors.reg"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
