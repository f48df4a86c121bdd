" Vim syntax file for the sorvel language.
"
" Printed by `sorvel grammar --vim` from the language's grammar
" value in sorvel/syntax/grammar/. An edit here is
" overwritten; edit the grammar and print the file again.
"
" Structural coloring comes from the language server, `sorvel
" lsp`, which a Vim LSP client starts. This file states what a
" lexer sees.

if exists("b:current_syntax")
  finish
endif

syn keyword sorvelKeyword affine and as but each else every fiber fold for if in match module not of or port reduce state tap then use while with
syn keyword sorvelConstant false none true

syn match sorvelOperator ;\v\.\.\=|\!\=|\.\.|\:\:|\:\=|\<\-|\<\=|\<\>|\=\=|\>\=|\#|\*|\+|\-|\/|\:|\<|\=|\>|\?|\@|\^|\|;
syn match sorvelNumber /\v<%([0-9][_0-9]*)%(%(\.[0-9][_0-9]*))?%(%([eE][+\-]?[0-9]+))?/
syn match sorvelString +\v\"%(%(%([^"\\\n])|%(\\.)))*\"+
syn match sorvelComment +\v\#%([^\n]*)+ contains=@Spell
syn region sorvelTripleString start=+"""+ end=+"""+ contains=@Spell

hi def link sorvelKeyword Keyword
hi def link sorvelConstant Constant
hi def link sorvelOperator Operator
hi def link sorvelNumber Number
hi def link sorvelString String
hi def link sorvelTripleString String
hi def link sorvelComment Comment

let b:current_syntax = "sorvel"
