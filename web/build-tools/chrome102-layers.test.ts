import { describe, expect, it } from 'vitest'
import { flattenLayers, mergeRaises, raiseUnlayered, unlayeredRank } from './chrome102-layers'

/** Id count of a selector: the flattening keeps the order through ids (`:not(#\#)`). */
const ids = (css: string, decl: string) => {
  const m = new RegExp(`([^{}]+)\\{[^{}]*${decl}`).exec(css)
  if (!m) throw new Error(`no rule with ${decl} in ${css}`)
  return (m[1].match(/#/g) ?? []).length
}

describe('flattening cascade layers for Chromium 102', () => {
  it('drops every @layer and keeps the layer order over selector weight and source order', async () => {
    const out = await flattenLayers(
      '@layer base,utilities;' +
        '@layer utilities{.p-2{padding:2px}}' +
        '@layer base{#app button{padding:9px}}' +
        '.toast{padding:5px}',
    )
    expect(out).not.toContain('@layer')
    expect(ids(out, 'padding:2px')).toBeGreaterThan(ids(out, 'padding:9px'))
    expect(ids(out, 'padding:5px')).toBeGreaterThan(ids(out, 'padding:2px'))
    // the rank of unlayered rules is named for styles injected at run time
    expect(out).toMatch(new RegExp(`:root\\{--kavro-unlayered-rank:${ids(out, 'padding:5px') / 2}\\}$`))
  })

  it('still lowers for Chromium 102 and minifies', async () => {
    const out = await flattenLayers('@layer u{.a{color:lab(50% 20 30)}\n.b{&:hover{color:red}}}')
    expect(out).toContain('color:#a16945;color:lab(50% 20 30)')
    expect(out).toMatch(/\.b(:not\((#\\#)+\))?:hover\{color:red\}/)
    expect(out).not.toContain('\n')
  })

  it('a stylesheet without layers takes the rank for all its rules, keyframes and pseudo-elements kept', async () => {
    const out = await raiseUnlayered(
      '.sup{position:absolute}.a::before,.b{color:red}@keyframes k{from{opacity:0}to{opacity:1}}' +
        '.done:not(#\\##\\#){top:0}',
      2,
    )
    expect(out).toContain('.sup:not(#\\##\\#){position:absolute}')
    expect(out).toContain('.a:not(#\\##\\#)::before, .b:not(#\\##\\#){color:red}')
    // a rule raised already (the flattening's own) is left as it is
    expect(out).toContain('.done:not(#\\##\\#){top:0}')
    expect(out).toContain('@keyframes k{from{opacity:0}to{opacity:1}}')
  })

  it('writes a run of raises as one :not() of as many ids, and reads the rank from it', () => {
    const merged = mergeRaises(
      '.a:not(#\\#):not(#\\#):not(#\\#):hover{x:1}.b:not(#\\#)::after{x:2}.c:not(.d){x:3}',
    )
    expect(merged).toBe('.a:not(#\\##\\##\\#):hover{x:1}.b:not(#\\#)::after{x:2}.c:not(.d){x:3}')
    expect(unlayeredRank(merged)).toBe(3)
  })

  it('fails the build where the order cannot be kept', async () => {
    await expect(flattenLayers('@layer a{.x{color:revert-layer}}')).rejects.toThrow(/revert-layer/)
  })
})

describe('the stylesheets of lazy chunks', () => {
  it('are named in the preload lists under the names they are written with', async () => {
    const { build } = await import('vite')
    const { mkdtempSync, writeFileSync } = await import('node:fs')
    const { tmpdir } = await import('node:os')
    const { join } = await import('node:path')
    const { chrome102Layers } = await import('./chrome102-layers')
    const root = mkdtempSync(join(tmpdir(), 'kavro-layers-'))
    writeFileSync(join(root, 'index.html'), '<script type="module" src="./main.js"></script>')
    writeFileSync(join(root, 'main.js'), "import('./lazy.js').then((m) => m.run())")
    writeFileSync(join(root, 'lazy.js'), "import './lazy.css'\nexport const run = () => 1")
    writeFileSync(join(root, 'lazy.css'), '@layer a{.lazy{color:red}}')
    const out = (await build({
      root,
      logLevel: 'silent',
      configFile: false,
      plugins: [chrome102Layers()],
      build: { write: false, target: 'chrome102', cssTarget: 'chrome102' },
    })) as { output: Array<{ fileName: string; type: string; code?: string }> }
    const names = new Set(out.output.map((f) => f.fileName))
    const named = out.output
      .filter((f) => f.type === 'chunk')
      .flatMap((f) => [...(f.code ?? '').matchAll(/assets\/[\w-]+\.css/g)].map((m) => m[0]))
    expect(named.length).toBeGreaterThan(0)
    for (const css of named) expect(names).toContain(css)
  }, 30_000)
})
