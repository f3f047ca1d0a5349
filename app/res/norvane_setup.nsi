; The Windows installer: NorvaneSetup-<version>.exe puts Norvane in Program Files with the
; Scratch templates beside it (the Scratch 2 one and the Scratch 3 one for TurboWarp), adds a
; Start-menu shortcut that starts it in that folder (where "Launch Scratch" finds the template)
; and an uninstaller listed in Apps & features.
; makensis -DVERSION=... -DPROGRAM=... -DTEMPLATE=... -DTEMPLATE_SB3=... -DAPP_ICON=...
;          -DDEVICE_ICON=... -DOUTFILE=... norvane_setup.nsi
; A 64-bit installer, as the program is: it needs no 32-bit layer to run (nor does Wine).
Target amd64-unicode
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Norvane"

Name "Norvane"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Norvane"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
Icon "${APP_ICON}"
UninstallIcon "${APP_ICON}"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "Norvane"
VIAddVersionKey "FileDescription" "Norvane setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Norvane"
  SetOutPath "$INSTDIR"
  File "/oname=norvane.exe" "${PROGRAM}"
  File "/oname=Zembrolitavance Template.sb2" "${TEMPLATE}"
  File "/oname=Zembrolitavance Template.sb3" "${TEMPLATE_SB3}"
  File "/oname=norvane.ico" "${APP_ICON}"
  File "/oname=device.ico" "${DEVICE_ICON}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut's working folder is the output path set above: the one holding the template.
  CreateShortCut "$SMPROGRAMS\Norvane.lnk" "$INSTDIR\norvane.exe" "" "$INSTDIR\norvane.ico" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Norvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Norvane developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\norvane.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\Norvane.lnk"
  Delete "$INSTDIR\norvane.exe"
  Delete "$INSTDIR\Zembrolitavance Template.sb2"
  Delete "$INSTDIR\Zembrolitavance Template.sb3"
  Delete "$INSTDIR\norvane.ico"
  Delete "$INSTDIR\device.ico"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
