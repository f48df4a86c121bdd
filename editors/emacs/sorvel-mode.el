;;; sorvel-mode.el --- Major mode for the sorvel language -*- lexical-binding: t; -*-

;; Printed by `sorvel grammar --emacs' from the language's grammar
;; value in sorvel/syntax/grammar/.  An edit here is
;; overwritten; edit the grammar and print the file again.

;;; Commentary:

;; Comments and strings are colored from the syntax table, the
;; triple-quoted string through a `syntax-propertize' rule that
;; reads its first quote as a generic string fence.  Font-lock
;; states the keywords, the constants, the builtins and the
;; numbers.  Structural coloring comes from the language server,
;; which eglot starts where eglot is installed.

;;; Code:

(defconst sorvel-keywords
  '("affine" "and" "as" "but" "each" "else" "every" "fiber" "fold"
    "for" "if" "in" "match" "module" "not" "of" "or" "port" "reduce"
    "state" "tap" "then" "use" "while" "with")
  "The language's keywords.")

(defconst sorvel-constants
  '("false" "none" "true")
  "The word tokens that are values rather than keywords.")

(defconst sorvel-builtins
  '("abs" "acos" "append" "area" "arg" "argmax" "argmin" "argsort"
    "array" "asin" "atan" "atan2" "bincount" "bitand" "bitor"
    "bitxor" "block" "canvas1d" "canvas2d" "canvas3d" "center"
    "clamp" "complex" "concat" "conj" "contains" "cos" "covec"
    "cumsum" "det" "dft" "diag" "div" "dot" "edges" "ends_with"
    "exp" "extent" "exterior" "faces" "flatten" "floor" "fmt"
    "frame" "hex" "hover" "idft" "ilog2" "interior" "interp" "inv"
    "join" "key" "keys" "labels" "len" "line" "load" "log" "log10"
    "lpad" "marks" "mat" "max" "mean" "median" "merge" "metric"
    "min" "mix" "mod" "norm" "oklch" "pad" "partition" "pi" "points"
    "pull" "refuse" "rel" "reshape" "rgb" "rgba" "rot" "rpad"
    "scrub" "segments" "shape" "shift" "sign" "sin" "site" "slice"
    "solve" "sort" "space" "span" "split" "sqrt" "start"
    "starts_with" "std" "step" "str" "sum" "swapaxes" "tan" "tap"
    "text" "ticks" "tile" "trace" "transpose" "trim" "upper"
    "values" "vec" "wheel" "width" "xextent" "yextent" "zextent")
  "The callables the language confers, in scope with no import.")

(defvar sorvel-mode-syntax-table
  (let ((table (make-syntax-table)))
    (modify-syntax-entry ?# "<" table)
    (modify-syntax-entry ?\n ">" table)
    (modify-syntax-entry ?\" "\"" table)
    (modify-syntax-entry ?\\ "\\" table)
    (modify-syntax-entry ?_ "_" table)
    table)
  "Syntax table for `sorvel-mode'.")

(defconst sorvel--syntax-propertize
  (syntax-propertize-rules
   ("\\(\"\\)\\(\"\\)\\(\"\\)" (1 "|") (2 ".") (3 ".")))
  "Read a triple quote as one generic string fence.")

(defconst sorvel-font-lock-keywords
  (list
   (cons (regexp-opt sorvel-keywords 'symbols) 'font-lock-keyword-face)
   (cons (regexp-opt sorvel-constants 'symbols) 'font-lock-constant-face)
   (cons (regexp-opt sorvel-builtins 'symbols) 'font-lock-builtin-face)
   (cons "\\_<\\(?:[0-9][_0-9]*\\)\\(?:\\(?:\\.[0-9][_0-9]*\\)\\)?\\(?:\\(?:[eE][+-]?[0-9]+\\)\\)?" 'font-lock-constant-face))
  "Font-lock rules for `sorvel-mode'.")

;;;###autoload
(define-derived-mode sorvel-mode prog-mode "sorvel"
  "Major mode for editing sorvel documents."
  :syntax-table sorvel-mode-syntax-table
  (setq-local comment-start "# ")
  (setq-local comment-start-skip "#+[ \t]*")
  (setq-local font-lock-defaults '(sorvel-font-lock-keywords))
  (setq-local indent-tabs-mode nil)
  (setq-local syntax-propertize-function sorvel--syntax-propertize))

;;;###autoload
(add-to-list 'auto-mode-alist '("\\.sorv\\'" . sorvel-mode))

(with-eval-after-load 'eglot
  (add-to-list 'eglot-server-programs '(sorvel-mode "sorvel" "lsp")))

(provide 'sorvel-mode)
;;; sorvel-mode.el ends here
