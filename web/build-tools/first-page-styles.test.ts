import { describe, expect, it } from 'vitest'
import { classCandidates, firstPageRules, selectorClasses } from './first-page-styles'

describe('the first page’s rules', () => {
  it('reads the classes a selector requires, escapes undone', () => {
    expect(selectorClasses('.md\\:grid-cols-\\[1fr_auto\\]:not(#\\#)')).toEqual(['md:grid-cols-[1fr_auto]'])
    expect(selectorClasses('.dark\\:text-x:where(.dark, .dark *)')).toEqual(['dark:text-x', 'dark', 'dark'])
    expect(selectorClasses('.w-1\\/2,.\\32 xl\\:p-2')).toEqual(['w-1/2', '2xl:p-2'])
    expect(selectorClasses('[data-slot=scroll-area-thumb]:hover')).toEqual([])
  })

  it('takes the classes of string literals as the scripts hold them', () => {
    const found = classCandidates(
      'h("div",{class:"flex md:grid-cols-[1fr_auto] [&>svg]:size-4"}),`max-w-[calc(100%-2rem)] ${x}`',
    )
    for (const c of ['flex', 'md:grid-cols-[1fr_auto]', '[&>svg]:size-4', 'max-w-[calc(100%-2rem)]'])
      expect(found).toContain(c)
  })

  it('keeps the rules the classes can meet, and those of no class; drops the rest and empty groups', () => {
    const css =
      ':root{--kavro-unlayered-rank:2}*,:after{box-sizing:border-box}.flex{display:flex}.grid{display:grid}' +
      '.a .b{color:red}.a .c{color:blue}.x,.flex:hover{top:0}' +
      '@media (width>=48rem){.md\\:flex{display:flex}}@media print{.grid{display:none}}' +
      '@keyframes spin{to{transform:rotate(1turn)}}'
    const out = firstPageRules(css, new Set(['flex', 'a', 'b', 'md:flex']))
    expect(out).toBe(
      ':root{--kavro-unlayered-rank:2}*,:after{box-sizing:border-box}.flex{display:flex}' +
        '.a .b{color:red}.x,.flex:hover{top:0}' +
        '@media (width>=48rem){.md\\:flex{display:flex}}' +
        '@keyframes spin{to{transform:rotate(1turn)}}',
    )
  })
})

describe('the host page', () => {
  it('links the first page’s sheet and names the whole one, which holds every rule', async () => {
    const { build } = await import('vite')
    const { mkdtempSync, writeFileSync } = await import('node:fs')
    const { tmpdir } = await import('node:os')
    const { join } = await import('node:path')
    const { firstPageStyles } = await import('./first-page-styles')
    const root = mkdtempSync(join(tmpdir(), 'kavro-first-page-'))
    writeFileSync(
      join(root, 'index.html'),
      '<html><head></head><body><script type="module" src="./main.js"></script></body></html>',
    )
    writeFileSync(
      join(root, 'main.js'),
      "import './app.css'\nimport { frame } from './frame.js'\n" +
        "window.pages = [() => import('./SignIn.js'), () => import('./Other.js')]\nframe()",
    )
    writeFileSync(join(root, 'frame.js'), "export const frame = () => document.body.className = 'frame'")
    writeFileSync(
      join(root, 'SignIn.js'),
      "import { kit } from './kit.js'\nexport default () => kit('signin')",
    )
    writeFileSync(join(root, 'kit.js'), "export const kit = (c) => 'kit ' + c")
    writeFileSync(join(root, 'Other.js'), "export default () => 'other'")
    writeFileSync(join(root, 'app.css'), '.frame{a:1}.signin{b:2}.kit{c:3}.other{d:4}')
    const out = (await build({
      root,
      logLevel: 'silent',
      configFile: false,
      plugins: [firstPageStyles(/SignIn\.js$/)],
      build: { write: false, target: 'chrome102', cssTarget: 'chrome102', minify: false },
    })) as { output: Array<{ fileName: string; type: string; source?: string | Uint8Array }> }
    const text = (name: string) => String(out.output.find((f) => f.fileName === name)!.source)
    const html = text('index.html')
    const first = /<link rel="stylesheet"[^>]*href="\/([^"]+)"/.exec(html)![1]
    const whole = /<meta name="kavro-deferred-styles" content="\/([^"]+)">/.exec(html)![1]
    expect(first).toMatch(/^assets\/first-page-[\w-]{8}\.css$/)
    expect(text(first).replace(/\s/g, '')).toBe('.frame{a:1}.signin{b:2}.kit{c:3}')
    expect(text(whole).replace(/\s/g, '')).toBe('.frame{a:1}.signin{b:2}.kit{c:3}.other{d:4}')
  }, 30_000)
})
