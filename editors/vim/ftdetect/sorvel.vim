" Give a .sorv document the sorvel filetype, so that
" syntax/sorvel.vim colors it.
"
" Printed by `sorvel grammar --vim-ftdetect`.

autocmd BufRead,BufNewFile *.sorv set filetype=sorvel
