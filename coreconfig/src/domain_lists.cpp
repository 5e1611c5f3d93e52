#include "coreconfig/domain_lists.h"

#include <array>
#include <string_view>

namespace kv::coreconfig {
namespace {

constexpr std::array<std::string_view, 35> kForeignCore = {
    // video platform, its image and video hosts
    "youtube.com", "youtu.be", "ytimg.com", "googlevideo.com",
    // the search company: sites, APIs, static content, advertising and analytics
    "google.com", "googleapis.com", "gstatic.com", "googleusercontent.com", "ggpht.com",
    "gvt1.com", "doubleclick.net", "googlesyndication.com", "google-analytics.com",
    "googletagmanager.com",
    // AI assistants
    "openai.com", "chatgpt.com", "oaistatic.com", "oaiusercontent.com", "anthropic.com",
    "claude.ai", "perplexity.ai",
    // microblogging, its short links and media
    "twitter.com", "x.com", "t.co", "twimg.com",
    // messenger
    "telegram.org", "t.me", "telegram.me", "telesco.pe",
    // chat
    "discord.com", "discord.gg", "discordapp.com",
    // discussion forum
    "reddit.com", "redd.it",
    // encyclopedia
    "wikipedia.org",
};

constexpr std::array<std::string_view, 39> kForeignExtra = {
    // code hosting
    "github.com", "githubusercontent.com", "githubassets.com", "gitlab.com",
    // AI model hubs and AI services
    "huggingface.co", "hf.co", "mistral.ai", "midjourney.com", "poe.com",
    // video and music streaming
    "netflix.com", "nflxvideo.net", "spotify.com", "scdn.co", "twitch.tv", "vimeo.com",
    "soundcloud.com",
    // social networks and messengers
    "facebook.com", "fbcdn.net", "instagram.com", "cdninstagram.com", "whatsapp.com",
    "whatsapp.net", "messenger.com",
    // blogging and questions
    "medium.com", "quora.com", "tumblr.com", "blogger.com",
    // international news
    "nytimes.com", "bbc.com", "reuters.com", "wsj.com", "bloomberg.com", "theguardian.com",
    // Japanese content
    "pixiv.net", "pximg.net", "nicovideo.jp",
    // game stores
    "steampowered.com", "steamcommunity.com", "epicgames.com",
};

constexpr std::array<std::string_view, 47> kDomestic = {
    // portals and messaging
    "qq.com", "163.com", "sina.com.cn", "sohu.com", "weibo.com",
    // e-commerce
    "taobao.com", "tmall.com", "jd.com", "pinduoduo.com",
    // payment and cloud
    "alipay.com", "aliyun.com", "alicdn.com", "huaweicloud.com",
    // video platforms
    "bilibili.com", "hdslb.com", "iqiyi.com", "youku.com", "mgtv.com",
    // search
    "baidu.com", "bdstatic.com", "sogou.com",
    // news
    "xinhuanet.com", "people.com.cn", "thepaper.cn", "toutiao.com",
    // questions and answers
    "zhihu.com", "zhimg.com",
    // short video
    "douyin.com", "kuaishou.com",
    // phone makers
    "mi.com", "huawei.com", "vivo.com.cn", "oppo.com",
    // railway tickets
    "12306.cn",
    // developer communities
    "csdn.net", "gitee.com", "cnblogs.com", "juejin.cn",
    // office and collaboration
    "feishu.cn", "dingtalk.com", "wps.cn",
    // music
    "kugou.com", "kuwo.cn",
    // travel and local services
    "ctrip.com", "meituan.com", "dianping.com", "amap.com",
};

// The search company's mainland-China API and static-content mirrors. They answer from
// inside China but must still be resolved by the same server as the company's other names.
constexpr std::array<std::string_view, 2> kSearchCompanyMainlandMirrors = {
    "googleapis.cn", "gstatic.cn",
};

constexpr auto makeDohDomains() {
  std::array<std::string_view, kForeignCore.size() + kSearchCompanyMainlandMirrors.size()> all{};
  std::size_t next = 0;
  for (std::string_view domain : kForeignCore) all[next++] = domain;
  for (std::string_view domain : kSearchCompanyMainlandMirrors) all[next++] = domain;
  return all;
}

constexpr auto kDohDomains = makeDohDomains();

}  // namespace

std::span<const std::string_view> foreignCoreDomains() { return kForeignCore; }
std::span<const std::string_view> foreignExtraDomains() { return kForeignExtra; }
std::span<const std::string_view> domesticDomains() { return kDomestic; }
std::span<const std::string_view> dohDomains() { return kDohDomains; }

}  // namespace kv::coreconfig
