export type ManuscriptFormat = 'markdown' | 'latex';
export type ManuscriptLayout = 'single' | 'split';

export interface SeedFile {
  relPath: string;
  content: string;
}

const lines = (...rows: string[]) => rows.map((row) => `${row}\n`).join('');

function mainTex(body: string): string {
  return lines(
    '\\documentclass[11pt]{article}',
    '',
    '\\title{Untitled manuscript}',
    '\\author{}',
    '\\date{\\today}',
    '',
    '\\begin{document}',
    '\\maketitle',
    '',
    '\\begin{abstract}',
    '\\end{abstract}',
    '',
    body,
    '',
    '\\end{document}',
  );
}

/** The starter files of a new manuscript and the path to open first. */
export function manuscriptTemplate(format: ManuscriptFormat, layout: ManuscriptLayout): { files: SeedFile[]; open: string } {
  if (format === 'markdown') {
    return { files: [{ relPath: 'main.md', content: lines('# Untitled manuscript', '', '## Abstract', '', '## Introduction') }], open: 'main.md' };
  }
  if (layout === 'split') {
    return {
      files: [
        { relPath: 'main.tex', content: mainTex('\\input{sections/introduction}') },
        { relPath: 'sections/introduction.tex', content: lines('%!TEX root = ../main.tex', '\\section{Introduction}', '') },
      ],
      open: 'main.tex',
    };
  }
  return { files: [{ relPath: 'main.tex', content: mainTex('\\section{Introduction}') }], open: 'main.tex' };
}
