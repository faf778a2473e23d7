// The pixel size of a picked picture or video, read before it is sent so that the bubble keeps
// its shape while the file uploads.

export interface PixelSize {
  width: number
  height: number
}

const sized = (width: number, height: number): PixelSize | null =>
  width > 0 && height > 0 ? { width, height } : null

/** Images: the decoded picture; videos: the loaded metadata; anything else or a failure: null. */
export function readPixelSize(file: Blob, url: string): Promise<PixelSize | null> {
  if (file.type.startsWith('image/')) {
    return new Promise((resolve) => {
      const img = new Image()
      img.onload = () => resolve(sized(img.naturalWidth, img.naturalHeight))
      img.onerror = () => resolve(null)
      img.src = url
    })
  }
  if (file.type.startsWith('video/')) {
    return new Promise((resolve) => {
      const video = document.createElement('video')
      video.preload = 'metadata'
      video.onloadedmetadata = () => resolve(sized(video.videoWidth, video.videoHeight))
      video.onerror = () => resolve(null)
      video.src = url
    })
  }
  return Promise.resolve(null)
}
