import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { chatServiceBaseUrl } from '@/core/config'

const media = vi.hoisted(() => ({ getCachedMediaUrl: vi.fn() }))
vi.mock('@/core/media/mediaCache', () => media)

const { __forgetCommunityIcons, resolveCommunityIcon } = await import('./communityIcon')
const { usePicturePreview } = await import('./picturePreview')

afterEach(() => __forgetCommunityIcons())

describe('community pictures', () => {
  it('loads a media id through signed media and only addresses of the media service', async () => {
    const service = new URL(chatServiceBaseUrl).origin
    media.getCachedMediaUrl.mockResolvedValueOnce(`${service}/api/v1/media/files/m_1?sig=x`)
    expect(await resolveCommunityIcon('m_1')).toBe(`${service}/api/v1/media/files/m_1?sig=x`)
    expect(media.getCachedMediaUrl).toHaveBeenCalledWith('m_1', 'full')
    expect(await resolveCommunityIcon(`${service}/icon.png`)).toBe(`${service}/icon.png`)
    for (const foreign of [
      'https://elsewhere.example/track.png',
      'javascript:alert(1)',
      'data:image/png;base64,AAAA',
      '../../etc/passwd',
      '',
      null,
    ]) {
      expect(await resolveCommunityIcon(foreign), String(foreign)).toBeNull()
    }
    // a signed address that points elsewhere is no picture either
    media.getCachedMediaUrl.mockResolvedValueOnce('https://elsewhere.example/m_2')
    expect(await resolveCommunityIcon('m_2')).toBeNull()
  })

  it('releases a preview address when the picture is replaced, dropped, or the view goes', () => {
    let n = 0
    const create = vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:preview-${++n}`)
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined)
    let preview!: ReturnType<typeof usePicturePreview>
    const w = mount(
      defineComponent({
        setup() {
          preview = usePicturePreview()
          return () => h('div')
        },
      }),
    )
    preview.set(new File(['a'], 'a.png'))
    preview.set(new File(['b'], 'b.png'))
    expect(revoke.mock.calls).toEqual([['blob:preview-1']])
    preview.clear()
    preview.set(new File(['c'], 'c.png'))
    w.unmount()
    expect(revoke.mock.calls.map((c) => c[0])).toEqual(['blob:preview-1', 'blob:preview-2', 'blob:preview-3'])
    expect(create).toHaveBeenCalledTimes(3)
  })
})
