@echo off
rem SPDX-License-Identifier: MIT
rem Runs the tool (%1) on a missing source, on a target that is its source
rem and on a good pair in the current folder, and shows for each the status
rem as %ERRORLEVEL% and what "if errorlevel 1", the usual check, sees.
call :run %1 fehlt.txt ziel.txt
call :run %1 quelle.txt quelle.txt
call :run %1 quelle.txt ziel.txt
exit /b 0

:run
%1 %2 %3 > nul
if errorlevel 1 (echo %2 %3: %ERRORLEVEL% failed) else (echo %2 %3: %ERRORLEVEL% passed)
exit /b 0
